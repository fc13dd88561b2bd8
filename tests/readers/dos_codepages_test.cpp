// The DOS code pages of FAT short names: known bytes of each table, the
// lower-case flags over non-ASCII letters, and one short entry read in two
// code pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "readers/common/dos_codepages.h"
#include "readers/fat/ondisk/directory.h"

namespace {

TEST(DosCodePages, KnownBytesOfEachTable) {
  struct Case {
    uint16_t page;
    uint8_t byte;
    char16_t character;
  } cases[] = {
      {437, 0x80, u'Ç'},  {437, 0x9B, u'¢'},  {437, 0xE1, u'ß'},  {437, 0xE5, u'σ'},  {437, 0xE9, u'Θ'},
      {850, 0x9B, u'ø'},  {850, 0x9D, u'Ø'},  {850, 0xE9, u'Ú'},  {850, 0xA5, u'Ñ'},  {852, 0xA5, u'ą'},
      {852, 0x9F, u'č'},  {855, 0x80, u'ђ'},  {857, 0x98, u'İ'},  {860, 0x84, u'ã'},  {861, 0x8B, u'Ð'},
      {862, 0x80, u'א'},  {863, 0x84, u'Â'},  {865, 0x9B, u'ø'},  {866, 0x80, u'А'},  {866, 0xE0, u'р'},
      {869, 0xA4, u'Α'},  {1252, 0x80, u'€'}, {1252, 0xE9, u'é'},
      {1252, 0x81, 0x81},  // undefined in 1252: the C1 control, no byte lost
      {866, 'A', u'A'},    // ASCII in every page
      {999, 0x80, u'Ç'},   // no table: read as 437
  };
  for (const Case& c : cases)
    EXPECT_EQ(zr::DosCodePageChar(c.page, c.byte), c.character) << c.page << " byte " << int(c.byte);
  const std::vector<uint16_t> pages = zr::DosCodePages();
  for (uint16_t page : {437, 850, 852, 855, 857, 860, 861, 862, 863, 865, 866, 869, 1252}) {
    EXPECT_TRUE(zr::IsDosCodePage(page)) << page;
    EXPECT_NE(std::find(pages.begin(), pages.end(), page), pages.end()) << page;
  }
  EXPECT_FALSE(zr::IsDosCodePage(0));
  EXPECT_FALSE(zr::IsDosCodePage(65001));
}

TEST(DosCodePages, LowerCaseCoversTheLettersOfThePages) {
  const std::pair<char16_t, char16_t> cases[] = {
      {u'A', u'a'}, {u'Ñ', u'ñ'}, {u'Ú', u'ú'}, {u'×', u'×'}, {u'Θ', u'θ'}, {u'Ά', u'ά'}, {u'Ж', u'ж'},
      {u'Ё', u'ё'}, {u'Č', u'č'}, {u'Ł', u'ł'}, {u'Ž', u'ž'}, {u'ß', u'ß'}, {u'1', u'1'}, {u'İ', u'İ'}};
  for (const auto& [capital, small] : cases) EXPECT_EQ(zr::DosLowerCase(capital), small) << int(capital);
}

TEST(DosCodePages, OneShortEntryReadInTwoCodePages) {
  uint8_t entry[32] = {};
  std::memcpy(entry, "\xA5" "AND\xE9   TXT", 11);
  entry[11] = 0x20;
  entry[12] = 0x18;  // base and extension in lower case
  EXPECT_EQ(zr::FatShortName(entry, 850), u"ñandú.txt");
  EXPECT_EQ(zr::FatShortName(entry, 437), u"ñandθ.txt");
  EXPECT_EQ(zr::FatShortName(entry), u"ñandθ.txt");  // 437 unless told
  std::memcpy(entry, "\x05LEV    TXT", 11);  // 0x05 stands for a first byte 0xE5
  entry[12] = 0;
  EXPECT_EQ(zr::FatShortName(entry, 850), u"ÕLEV.TXT");
  EXPECT_EQ(zr::FatShortName(entry, 866), u"хLEV.TXT");
}

}  // namespace
