#include "platform/data_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A tree <root>/opt/bin (the program), <root>/opt/share/zarorura (beside it
// after a move) and <root>/usr/share/zarorura (the configured prefix).
class DataTree {
 public:
  DataTree() {
    std::string pattern = (fs::temp_directory_path() / "zr-data-paths-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    fs::create_directories(Program());
  }
  ~DataTree() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  std::string Program() const { return root_ + "/opt/bin"; }
  std::string Relative() const { return root_ + "/opt/share/zarorura"; }
  std::string Installed() const { return root_ + "/usr/share/zarorura"; }
  std::vector<std::string> Folders() const { return zr::DataFolders(Program(), "share/zarorura", Installed()); }
  static void Put(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

TEST(DataPaths, FoldersInSearchOrder) {
  EXPECT_EQ(zr::DataFolders("/usr/bin", "share/zarorura", "/usr/local/share/zarorura"),
            (std::vector<std::string>{"/usr/bin", "/usr/share/zarorura", "/usr/local/share/zarorura"}));
  // Installed where it was configured: the relative folder is the installed one, listed once.
  EXPECT_EQ(zr::DataFolders("/usr/bin", "share/zarorura", "/usr/share/zarorura"),
            (std::vector<std::string>{"/usr/bin", "/usr/share/zarorura"}));
  EXPECT_EQ(zr::DataFolders("/tmp/root/usr/bin/", "share/zarorura", "/usr/share/zarorura"),
            (std::vector<std::string>{"/tmp/root/usr/bin/", "/tmp/root/usr/share/zarorura", "/usr/share/zarorura"}));
  EXPECT_EQ(zr::DataFolders("/", "share/zarorura", "/usr/share/zarorura"),
            (std::vector<std::string>{"/", "/share/zarorura", "/usr/share/zarorura"}));
  // The program's folder unknown: only the configured prefix is left.
  EXPECT_EQ(zr::DataFolders("", "share/zarorura", "/usr/share/zarorura"),
            (std::vector<std::string>{"/usr/share/zarorura"}));
}

TEST(DataPaths, FirstFolderHoldingTheFileWins) {
  struct Case {
    const char* what;
    bool beside, relative, installed;
    int expected;  // 0 beside, 1 relative, 2 installed, -1 none
  };
  const Case cases[] = {
      {"build tree: beside the program", true, true, true, 0},
      {"moved install tree", false, true, true, 1},
      {"configured prefix only", false, false, true, 2},
      {"beside beats the prefix", true, false, true, 0},
      {"nowhere", false, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataTree tree;
    ASSERT_FALSE(tree.Root().empty());
    const std::string folders[] = {tree.Program(), tree.Relative(), tree.Installed()};
    const bool present[] = {c.beside, c.relative, c.installed};
    for (int i = 0; i < 3; ++i) {
      if (!present[i]) continue;
      DataTree::Put(folders[i] + "/Signature");
      DataTree::Put(folders[i] + "/help/index.htm");
    }
    for (const std::string name : {"Signature", "help/index.htm"}) {
      EXPECT_EQ(zr::FindIn(tree.Folders(), name), c.expected < 0 ? std::string() : folders[c.expected] + "/" + name)
          << name;
    }
  }
}

TEST(DataPaths, FoldersAndOtherNamesAreNoMatch) {
  DataTree tree;
  ASSERT_FALSE(tree.Root().empty());
  // A folder named like the file beside the program does not hide the file further on.
  fs::create_directories(tree.Program() + "/Signature");
  DataTree::Put(tree.Installed() + "/Signature");
  EXPECT_EQ(zr::FindIn(tree.Folders(), "Signature"), tree.Installed() + "/Signature");
  // A dangling link is no file; a link to a file is.
  fs::create_directories(tree.Relative());
  fs::create_symlink(tree.Root() + "/missing", tree.Relative() + "/stips.txt");
  EXPECT_EQ(zr::FindIn(tree.Folders(), "stips.txt"), "");
  DataTree::Put(tree.Root() + "/tips");
  fs::create_symlink(tree.Root() + "/tips", tree.Installed() + "/stips.txt");
  EXPECT_EQ(zr::FindIn(tree.Folders(), "stips.txt"), tree.Installed() + "/stips.txt");
  EXPECT_EQ(zr::FindIn(tree.Folders(), "help/index.htm"), "");
}

TEST(DataPaths, ThisProgramsCatalogueIsBesideItInTheBuildTree) {
  // The test runs from the build tree's bin/, where the build writes the catalogue.
  const std::string program = zr::ProgramFolder();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(zr::DataSearchFolders().front(), program);
  EXPECT_EQ(zr::FindDataFile("Signature"), program + "/Signature");
  // Not found anywhere: the path beside the program, for the message.
  EXPECT_EQ(zr::FindDataFile("no-such-data-file"), program + "/no-such-data-file");
}

}  // namespace
