// Saving found files: numbered output folders, name clashes, exclusions,
// ZIP archives (checked with unzip -t), and names that must stay inside.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "tests/zediziz/carve_test_util.h"
#include "zediziz/engine/save_tree.h"

namespace zz::test {
namespace {

namespace fs = std::filesystem;

struct SaveFixture : ::testing::Test {
  void SetUp() override {
    destination = fs::path(::testing::TempDir()) / ("zz_save_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(destination);
    fs::create_directories(destination);
    for (uint64_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
    disk = image.Open();
  }
  void TearDown() override { fs::remove_all(destination); }

  int Save(FoundTree& tree, SaveOptions options, SaveReport& report) {
    options.destination = destination.string();
    FoundSaver saver(*disk, tree, nullptr);
    return saver.SaveTree(options, report);
  }
  std::vector<uint8_t> Bytes(uint64_t sector, uint64_t size) {
    return {image.bytes.begin() + sector * 512, image.bytes.begin() + sector * 512 + size};
  }

  MemoryDisk image{6000};
  std::unique_ptr<CarveDisk> disk;
  fs::path destination;
};

TEST_F(SaveFixture, PlainFilesTwiceMakesTwoFoldersWithExactContent) {
  FoundTree tree;
  tree.AddFile("Pictures", "jpg", 10, 1500000, true);  // more than one 1 MiB piece, not whole sectors
  tree.AddFile("Audio", "mp3", 4000, 333, true);
  tree.CheckAll(true);
  SaveReport report;
  ASSERT_EQ(Save(tree, {}, report), 1) << report.error;
  ASSERT_EQ(Save(tree, {}, report), 1) << report.error;
  EXPECT_EQ(report.outputFolder, (destination / "Zediziz 1").string());
  for (const char* folder : {"Zediziz 0", "Zediziz 1"}) {
    EXPECT_EQ(ReadFile((destination / folder / "Raw Data/Pictures/jpg/10.jpg").string()), Bytes(10, 1500000));
    EXPECT_EQ(ReadFile((destination / folder / "Raw Data/Audio/mp3/4000.mp3").string()), Bytes(4000, 333));
  }
}

TEST_F(SaveFixture, NameClashGetsNumberedPrefixAndSymlinksAreNotFollowed) {
  FoundTree tree;
  tree.AddFile("Pictures", "jpg", 10, 100, true);
  tree.AddFile("Pictures", "jpg", 10, 200, true);  // the same name in the same folder
  tree.CheckAll(true);
  // A link planted where the output folder would go is passed over, never entered.
  fs::create_directories(destination / "elsewhere");
  fs::create_directory_symlink(destination / "elsewhere", destination / "Zediziz 0");
  SaveReport report;
  ASSERT_EQ(Save(tree, {}, report), 1) << report.error;
  const fs::path jpg = destination / "Zediziz 1/Raw Data/Pictures/jpg";
  EXPECT_EQ(fs::file_size(jpg / "10.jpg"), 200u);  // newest first
  EXPECT_EQ(fs::file_size(jpg / "#010.jpg"), 100u);
  EXPECT_TRUE(fs::is_empty(destination / "elsewhere"));
}

TEST_F(SaveFixture, ExcludedExtensionsUntickFilesButKeepFolders) {
  FoundTree tree;
  tree.AddFile("Pictures", "jpg", 10, 100, true);
  tree.AddFile("Pictures", "JPG", 20, 100, true);
  tree.AddFile("Pictures", "png", 30, 100, true);
  tree.CheckAll(true);
  SaveOptions options;
  options.exclude = true;
  options.excludedExtensions = {"jpg"};
  SaveReport report;
  ASSERT_EQ(Save(tree, options, report), 1) << report.error;
  const fs::path pictures = destination / "Zediziz 0/Raw Data/Pictures";
  EXPECT_TRUE(fs::is_directory(pictures / "jpg"));
  EXPECT_TRUE(fs::is_empty(pictures / "jpg"));
  EXPECT_TRUE(fs::is_empty(pictures / "JPG"));
  EXPECT_TRUE(fs::exists(pictures / "png/30.png"));
  EXPECT_EQ(report.filesWritten, 1u);
}

TEST_F(SaveFixture, ZipArchivesPassUnzipTest) {
  FoundTree tree;
  tree.AddFile("Pictures", "jpg", 10, 1500000, true);
  tree.AddFile("Archives", "gz", 4000, 5000, false);   // stored, not deflated
  tree.AddFile("Other", "jpg", 10, 700, false);          // same entry name: numbered
  tree.CheckAll(true);
  SaveOptions options;
  options.compress = true;
  SaveReport report;
  ArchiveCounter = 0;
  ASSERT_EQ(Save(tree, options, report), 1) << report.error;
  ASSERT_EQ(report.archives.size(), 1u);
  EXPECT_EQ(report.archives[0], (destination / "Zediziz 01.zip").string());
  EXPECT_FALSE(fs::exists(destination / "Zediziz 0"));  // the folder only named the archive
  const std::string archive = report.archives[0];
  ASSERT_EQ(std::system(("unzip -tq '" + archive + "' >/dev/null").c_str()), 0);
  const fs::path extracted = destination / "x";
  ASSERT_EQ(std::system(("unzip -q '" + archive + "' -d '" + extracted.string() + "'").c_str()), 0);
  // Other is the newer category, so its file keeps the plain name.
  EXPECT_EQ(ReadFile((extracted / "10.jpg").string()), Bytes(10, 700));
  EXPECT_EQ(ReadFile((extracted / "#010.jpg").string()), Bytes(10, 1500000));
  EXPECT_EQ(ReadFile((extracted / "4000.gz").string()), Bytes(4000, 5000));
  EXPECT_EQ(report.filesWritten, 3u);
  // Stored entries keep their bytes: method 0 in unzip's verbose listing.
  FILE* listing = ::popen(("unzip -v '" + archive + "' 4000.gz").c_str(), "r");
  char line[512];
  std::string text;
  while (std::fgets(line, sizeof line, listing)) text += line;
  ::pclose(listing);
  EXPECT_NE(text.find("Stored"), std::string::npos) << text;
}

// A destination that refuses a write (here a file-size limit, as a full
// disk would): the save ends with one error, and neither a ZIP archive
// without its directory nor a file cut short is left behind or reported.
TEST_F(SaveFixture, RefusedWriteLeavesNothingCutShort) {
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "zip" : "folder");
    FoundTree tree;
    tree.AddFile("Pictures", "jpg", 10, 700, true);
    tree.AddFile("Archives", "gz", 20, 1500000, true);  // beyond the limit (stored: not deflated)
    tree.AddFile("Video", "avi", 4000, 300, true);
    tree.CheckAll(true);
    SaveOptions options;
    options.compress = compress;
    SaveReport report;
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limit = old;
    limit.rlim_cur = 64 * 1024;
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = Save(tree, options, report);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(report.error.empty());
    EXPECT_TRUE(report.archives.empty());
    std::vector<std::string> left;
    for (auto& entry : fs::recursive_directory_iterator(destination))
      if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), destination).string());
    if (compress) {
      EXPECT_TRUE(left.empty()) << left.front();
    } else {
      // Files saved before the failure stay whole; the one cut short is
      // gone.
      EXPECT_LE(left.size(), 2u);
      for (const std::string& path : left) {
        const std::vector<uint8_t> bytes = ReadFile((destination / path).string());
        EXPECT_TRUE(bytes == Bytes(10, 700) || bytes == Bytes(4000, 300)) << path;
      }
    }
    fs::remove_all(destination);
    fs::create_directories(destination);
  }
}

TEST_F(SaveFixture, MissingDestinationIsRefused) {
  FoundTree tree;
  tree.AddFile("Pictures", "jpg", 10, 100, true);
  tree.CheckAll(true);
  SaveOptions options;
  options.destination = (destination / "missing").string();
  FoundSaver saver(*disk, tree);
  SaveReport report;
  EXPECT_EQ(saver.SaveTree(options, report), 0);
  EXPECT_EQ(report.error, "Invalid path to save data.");
}

}  // namespace
}  // namespace zz::test
