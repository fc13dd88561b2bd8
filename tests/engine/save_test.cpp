// The save walk on real XFS images made by mkfs.xfs from a protofile: every
// file back byte for byte with its time and place, name clashes, unsafe
// names, unreadable content and a stop half-way.
#include <fcntl.h>
#include <sys/resource.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/content_output.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "engine/progress.h"
#include "engine/save_names.h"
#include "engine/save_worker.h"
#include "engine/selection.h"
#include "platform/sector_device.h"
#include "platform/win32_error.h"
#include "tests/engine/scanned_volume.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = ZR_FIXTURE_DIR;

class RecordingSink : public MessageSink {
 public:
  explicit RecordingSink(CDiskController& disk) : disk_(disk) {}
  void LogLine(const ProcessLogEntry& entry) override { lines.push_back(entry); }
  void ProgressTick() override {
    if (stopAtTick && ++ticks == stopAtTick) disk_.Running = 0;
  }
  RenameAnswer RenameRequest(uint32_t error, CFileNode* node) override {
    requests.push_back({error, node ? NameForLinux(node->name) : std::string()});
    if (answers.empty()) return {};
    RenameAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool Logged(const std::string& first, const std::string& description) const {
    for (const auto& line : lines)
      if (line.processName == first && line.description == description) return true;
    return false;
  }
  size_t CountDescription(const std::string& start) const {
    size_t n = 0;
    for (const auto& line : lines) n += line.description.rfind(start, 0) == 0;
    return n;
  }

  std::vector<ProcessLogEntry> lines;
  std::vector<std::pair<uint32_t, std::string>> requests;
  std::deque<RenameAnswer> answers;
  uint64_t stopAtTick = 0;
  uint64_t ticks = 0;

 private:
  CDiskController& disk_;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Record index of a path ("Root/sizes/one-byte") in the store, 0 when absent.
uint64_t FindIndex(CNodeStore& store, const std::string& path) {
  uint32_t block = 0;
  uint64_t found = 0;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    std::vector<uint64_t> children;
    store.ReadChildIndices(block, children);
    found = 0;
    for (uint64_t index : children) {
      auto node = store.GetfileInfo(index);
      if (node && NameForLinux(node->name) == part) {
        found = index;
        block = node->firstChildBlock;
        break;
      }
    }
    if (!found) return 0;
  }
  return found;
}

// Every file below "Root" with its modification time, keyed by the path
// relative to "Root".
void FileTimes(CNodeStore& store, uint32_t block, const std::string& prefix, std::map<std::string, uint32_t>& out) {
  std::vector<uint64_t> children;
  store.ReadChildIndices(block, children);
  for (uint64_t index : children) {
    auto node = store.GetfileInfo(index);
    ASSERT_TRUE(node);
    const std::string path = prefix + NameForLinux(node->name);
    if (node->IsFolder())
      FileTimes(store, node->firstChildBlock, path + "/", out);
    else
      out[path] = node->modificationTime;
  }
}

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = zr::test::MakeTempFolder("zr-save-test");
    ASSERT_FALSE(work_.empty());
    fs::create_directories(work_ / "store");
    fs::create_directories(work_ / "out");
    ClashSwitches.Clear();
  }
  void TearDown() override {
    disk_.reset();
    fs::remove_all(work_);
  }

  // Scans volume 0 of an image (the whole image is one XFS volume). A
  // device can be passed in to inject faults; its description is then not
  // a path, so the save keeps reading through it.
  void Scan(const std::string& image, std::unique_ptr<zr::SectorDevice> device = nullptr) {
    disk_ = std::make_unique<CDiskController>();
    sink_ = std::make_unique<RecordingSink>(*disk_);
    ASSERT_NO_FATAL_FAILURE(zr::test::ScanWholeImage(*disk_, image, (work_ / "store").string(), std::move(device)));
    disk_->sink = sink_.get();
  }

  uint64_t Index(const std::string& path) {
    const uint64_t index = FindIndex(*disk_->store, path);
    EXPECT_NE(index, 0u) << path;
    return index;
  }

  int Save(const MarkedList& marked, SaveCounters* counters = nullptr) {
    return SaveWorker(*disk_, (work_ / "out").string(), marked, counters);
  }

  fs::path work_;
  std::unique_ptr<CDiskController> disk_;
  std::unique_ptr<RecordingSink> sink_;
};

// Every file of the V4 and V5 images comes back byte-identical, in its
// folder, with the modification time the volume holds.
TEST_F(SaveTest, WholeRootOfRealImagesIsSavedIdentically) {
  for (const char* image : {"xfs-v4.img", "xfs-v5.img"}) {
    SCOPED_TRACE(image);
    fs::remove_all(work_ / "out");
    fs::create_directories(work_ / "out");
    Scan(kFixtures + "/" + image);
    SaveCounters counters;
    ASSERT_EQ(Save({node_store::kRootIndex, WholeFolder}, &counters), 1);
    EXPECT_TRUE(sink_->Logged("Saving process started...", std::string(35, '-')));
    EXPECT_TRUE(sink_->Logged("Saving process completed", ""));
    EXPECT_EQ(counters.filesFailed, 0u);

    std::map<std::string, uint32_t> times;
    FileTimes(*disk_->store, node_store::kRootBlock, "", times);
    const fs::path content = kFixtures + "/xfs-content";
    const fs::path saved = work_ / "out" / "#";  // Root's entries land straight in "#"
    size_t files = 0, entries = 0;
    for (auto it = fs::recursive_directory_iterator(content); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path relative = fs::relative(it->path(), content);
      const fs::path copy = saved / relative;
      ++entries;
      if (it->is_directory()) {
        ASSERT_TRUE(fs::is_directory(copy)) << relative;
        continue;
      }
      ++files;
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << relative;
      ASSERT_TRUE(ReadAll(copy) == ReadAll(it->path())) << relative;
      struct stat status {};
      ASSERT_EQ(stat(copy.c_str(), &status), 0);
      ASSERT_TRUE(times.count(relative.string())) << relative;
      EXPECT_EQ(status.st_mtime, static_cast<time_t>(static_cast<int32_t>(times[relative.string()]))) << relative;
    }
    size_t savedEntries = 0;
    for (auto it = fs::recursive_directory_iterator(saved); it != fs::recursive_directory_iterator(); ++it)
      ++savedEntries;
    EXPECT_EQ(savedEntries, entries);  // nothing extra
    EXPECT_EQ(counters.filesSaved, files);
  }
}

// A sparse file larger than its volume (5 GiB on 32 MiB, data only at its
// end) is no damaged size: it keeps its size and its last bytes, and its
// holes stay holes in the output.
TEST_F(SaveTest, SparseFileLargerThanTheVolumeKeepsItsSizeAndItsHoles) {
  Scan(kFixtures + "/ext4.img");
  SaveCounters counters;
  ASSERT_EQ(Save({Index("Root/huge-sparse.bin")}, &counters), 1);
  EXPECT_EQ(counters.filesDamaged, 0u);
  fs::path copy;
  for (const auto& item : fs::recursive_directory_iterator(work_ / "out"))
    if (item.path().filename() == "huge-sparse.bin") copy = item.path();
  ASSERT_FALSE(copy.empty());
  struct stat status {};
  ASSERT_EQ(stat(copy.c_str(), &status), 0);
  const std::string tail = "end of a five-gigabyte file";
  EXPECT_EQ(uint64_t(status.st_size), (uint64_t(5) << 30) + tail.size());
  EXPECT_LT(uint64_t(status.st_blocks) * 512, uint64_t(1) << 20);
  std::ifstream in(copy, std::ios::binary);
  in.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
  std::string last(tail.size(), '\0');
  in.read(last.data(), static_cast<std::streamsize>(last.size()));
  EXPECT_EQ(last, tail);
}

// A folder marked as a whole inside a partly marked one, and single files:
// the structure above them is recreated.
TEST_F(SaveTest, PartlyMarkedFoldersKeepTheirPlace) {
  Scan(kFixtures + "/xfs-v5.img");
  const MarkedList marked = {node_store::kRootIndex,
                             Index("Root/sizes"),  Index("Root/sizes/one-byte"), EndOfFolder,
                             Index("Root/short"), WholeFolder,
                             EndOfFolder,
                             node_store::kLostIndex};  // a top-level folder without children
  SaveCounters counters;
  ASSERT_EQ(Save(marked, &counters), 1);
  const fs::path root = work_ / "out" / "#" / "Root";
  EXPECT_TRUE(ReadAll(root / "sizes" / "one-byte") == ReadAll(kFixtures + "/xfs-content/sizes/one-byte"));
  EXPECT_FALSE(fs::exists(root / "sizes" / "empty"));
  EXPECT_EQ(ReadAll(root / "short" / "bb"), "bb\n");
  EXPECT_TRUE(fs::is_directory(root / "short" / "sub"));
  EXPECT_TRUE(fs::is_directory(work_ / "out" / "#" / "Lost Folders"));
  EXPECT_EQ(counters.filesSaved, 3u);
}

// The walk alone would save nothing but a whole first folder, straight
// into "#": the selection builder lists it so that what follows is saved
// too, each top folder in its own folder.
TEST_F(SaveTest, WholeFirstFolderFollowedByMoreSavesBoth) {
  Scan(kFixtures + "/xfs-v5.img");
  MarkedSelection selection;
  const uint64_t root[] = {node_store::kRootIndex}, lost[] = {node_store::kLostIndex};
  selection.Mark(root, true);
  selection.Mark(lost, true);
  SaveCounters counters;
  ASSERT_EQ(Save(selection.List(*disk_->store), &counters), 1);
  const fs::path top = work_ / "out" / "#";
  EXPECT_EQ(ReadAll(top / "Root" / "short" / "bb"), "bb\n");
  EXPECT_TRUE(fs::is_directory(top / "Lost Folders"));
  EXPECT_FALSE(fs::exists(top / "short"));
  EXPECT_EQ(counters.Failed(), 0u);
  EXPECT_EQ(counters.filesSaved, disk_->Totals().files);
}

// Saving the same folder again: the folders ("#", "short/sub") exist and
// are entered as they are, without a question; an existing file is asked
// about unless a switch answers it; rename-all appends the id, skip-all
// skips.
TEST_F(SaveTest, NameClashes) {
  Scan(kFixtures + "/xfs-v5.img");
  const MarkedList marked = {Index("Root/short"), WholeFolder};
  ASSERT_EQ(Save(marked), 1);
  const fs::path top = work_ / "out" / "#";
  ASSERT_TRUE(fs::exists(top / "bb"));
  auto entries = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(top)) ++n;
    return n;
  };
  const size_t first = entries();  // a, bb, sub

  // Asked for the two files only (the walk meets "bb" first): the first
  // renamed as the user says, the second skipped (the question's default).
  sink_->answers.push_back({RenameAnswer::Rename, "again"});
  SaveCounters counters;
  ASSERT_EQ(Save(marked, &counters), 1);
  ASSERT_EQ(sink_->requests.size(), 2u);
  EXPECT_EQ(sink_->requests[0].first, zr::win32::kAlreadyExists);
  EXPECT_EQ(sink_->requests[0].second, "bb");
  EXPECT_EQ(sink_->requests[1].second, "a");
  EXPECT_EQ(ReadAll(top / "again"), "bb\n");
  EXPECT_EQ(counters.filesSkipped, 1u);
  EXPECT_EQ(entries(), first + 1);
  EXPECT_FALSE(fs::exists(work_ / "out" / "#0"));

  // Rename-all: each existing file gets its id appended; the switch is
  // cleared at the end.
  ClashSwitches.RenameAll = 1;
  ASSERT_EQ(Save(marked), 1);
  EXPECT_EQ(ClashSwitches.RenameAll.load(), 0u);
  EXPECT_EQ(sink_->requests.size(), 2u);
  EXPECT_EQ(entries(), first + 3);

  // Skip-all: every existing file is skipped (and logged), nothing new.
  ClashSwitches.SkipAllExisting = 1;
  SaveCounters skipped;
  ASSERT_EQ(Save(marked, &skipped), 1);
  EXPECT_EQ(skipped.filesSaved, 0u);
  EXPECT_EQ(skipped.filesSkipped, 2u);  // a, bb
  EXPECT_EQ(entries(), first + 3);
  EXPECT_EQ(sink_->requests.size(), 2u);

  // Rename-all chosen in a question renames this clash and the ones after.
  fs::remove(top / "a");
  sink_->answers.push_back({RenameAnswer::RenameAll, ""});
  ASSERT_EQ(Save({Index("Root/short/a"), Index("Root/short/bb")}), 1);
  EXPECT_EQ(sink_->requests.size(), 3u);
  EXPECT_EQ(ReadAll(top / "a"), "a\n");  // no clash: saved under its name
  EXPECT_EQ(entries(), first + 4);
}

// Names the destination must not take as they are: a colon becomes a blank,
// ".." and "." get a safe name, a symbolic link planted in the destination
// is never followed.
TEST_F(SaveTest, UnsafeNamesStayInsideTheDestination) {
  Scan(kFixtures + "/xfs-v5.img");
  CNodeStore& store = *disk_->store;
  store.Flush();
  auto rename = [&](const std::string& path, const std::u16string& name) {
    NodeRecord record;
    ASSERT_TRUE(store.ReadRecord(Index(path), record));
    ASSERT_EQ(record.nameLength, name.size());
    ASSERT_EQ(pwrite(store.namesFd, name.data(), name.size() * 2, record.nameOffset),
              static_cast<ssize_t>(name.size() * 2));
  };
  const uint64_t oneByte = Index("Root/sizes/one-byte");
  const uint64_t dotdot = Index("Root/short/bb");
  const uint64_t dot = Index("Root/short/a");
  const uint64_t sub = Index("Root/short/sub");
  rename("Root/sizes/one-byte", u"one:byte");
  rename("Root/short/bb", u"..");
  rename("Root/short/a", u".");
  store.DropReadWindows();
  auto bbNode = store.GetfileInfo(dotdot);
  auto aNode = store.GetfileInfo(dot);

  // A link in the destination where the folder "sub" will be created.
  fs::create_directories(work_ / "elsewhere");
  fs::create_directories(work_ / "out" / "#" / "Root" / "short");
  fs::create_symlink(work_ / "elsewhere", work_ / "out" / "#" / "Root" / "short" / "sub");
  ClashSwitches.SkipAllExisting = 1;

  const MarkedList marked = {node_store::kRootIndex, Index("Root/sizes"), oneByte, EndOfFolder,
                             Index("Root/short"),    dotdot,              dot,     sub,
                             EndOfFolder,            EndOfFolder};
  SaveCounters counters;
  ASSERT_EQ(Save(marked, &counters), 1);
  const fs::path root = work_ / "out" / "#" / "Root";
  EXPECT_TRUE(ReadAll(root / "sizes" / "one byte") == ReadAll(kFixtures + "/xfs-content/sizes/one-byte"));
  EXPECT_EQ(ReadAll(root / "short" / ("#" + std::to_string(bbNode->id))), "bb\n");
  EXPECT_EQ(ReadAll(root / "short" / ("#" + std::to_string(aNode->id))), "a\n");
  EXPECT_FALSE(fs::exists(root / "bb"));
  EXPECT_FALSE(fs::exists(work_ / "out" / "bb"));
  EXPECT_TRUE(fs::is_empty(work_ / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(root / "short" / "sub"));
  EXPECT_EQ(counters.filesSaved, 3u);
}

// A file whose sectors cannot be read is logged and the walk goes on with
// the next file.
TEST_F(SaveTest, UnreadableFileIsLoggedAndTheNextSaved) {
  const std::string image = kFixtures + "/xfs-v5.img";
  // Find the file's first data sector with a clean scan first.
  Scan(image);
  // A sector in the middle of a 1 MiB file, away from any metadata.
  auto target = disk_->store->GetfileInfo(Index("Root/sizes/odd-size"));
  ASSERT_TRUE(target);
  ASSERT_NE(target->dataStartSector, 0u);
  const uint64_t badSector = target->dataStartSector + 1000;

  uint32_t error = 0;
  auto inner = zr::OpenSectorDevice(image, zr::OpenMode::Buffered, error);
  auto faulty = std::make_unique<zr::FaultInjectingDevice>(std::move(inner));
  faulty->FailSector(badSector, zr::win32::kCrc);
  Scan(image, std::move(faulty));

  const MarkedList marked = {Index("Root/sizes/odd-size"), Index("Root/sizes/three-mib")};
  SaveCounters counters;
  ASSERT_EQ(Save(marked, &counters), 1);
  const fs::path top = work_ / "out" / "#";
  EXPECT_TRUE(sink_->Logged((top / "odd-size").string(), "file saving failed"));
  EXPECT_TRUE(ReadAll(top / "three-mib") == ReadAll(kFixtures + "/xfs-content/sizes/three-mib"));
  EXPECT_EQ(counters.filesFailed, 1u);
  EXPECT_EQ(counters.filesSaved, 1u);
  EXPECT_TRUE(sink_->Logged("Saving process completed", ""));
}

// A 64 KiB unreadable range inside a file's data: the file is saved with
// that range zero-filled and everything else byte-identical, the range is
// one log line, the file is reported and counted as damaged, and the next
// file is saved whole.
TEST_F(SaveTest, UnreadableRangeSavesTheFileDamaged) {
  const std::string image = kFixtures + "/xfs-v5.img";
  Scan(image);
  auto target = disk_->store->GetfileInfo(Index("Root/sizes/odd-size"));
  ASSERT_TRUE(target);
  ASSERT_NE(target->dataStartSector, 0u);
  const uint64_t badSector = target->dataStartSector + 1000;  // inside the file, which is contiguous

  uint32_t error = 0;
  auto faulty = std::make_unique<zr::FaultInjectingDevice>(zr::OpenSectorDevice(image, zr::OpenMode::Buffered, error));
  faulty->FailSectors(badSector, 128, zr::win32::kIoDevice);
  Scan(image, std::move(faulty));
  std::vector<long> waits;
  disk_->sleep = [&waits](std::chrono::milliseconds wait) { waits.push_back(wait.count()); };

  const MarkedList marked = {Index("Root/sizes/odd-size"), Index("Root/sizes/three-mib")};
  SaveCounters counters;
  ASSERT_EQ(Save(marked, &counters), 1);
  const fs::path top = work_ / "out" / "#";
  // Where the bad range lies in the file: its bytes on the image, found in
  // the original.
  std::string expected = ReadAll(kFixtures + "/xfs-content/sizes/odd-size");
  const size_t at = expected.find(ReadAll(image).substr(badSector * 512, 128 * 512));
  ASSERT_NE(at, std::string::npos);
  std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(at), 128 * 512, '\0');
  EXPECT_TRUE(ReadAll(top / "odd-size") == expected);
  EXPECT_TRUE(ReadAll(top / "three-mib") == ReadAll(kFixtures + "/xfs-content/sizes/three-mib"));
  EXPECT_TRUE(sink_->Logged("Unreadable sectors @ sector =" + std::to_string(badSector) + " count =128 (Code =1117)",
                            "Input/output error"));
  EXPECT_TRUE(sink_->Logged((top / "odd-size").string(), "file saved damaged: 128 unreadable sector(s) zero-filled"));
  EXPECT_EQ(sink_->CountDescription("file saved damaged"), 1u);
  EXPECT_EQ(counters.filesSaved, 2u);
  EXPECT_EQ(counters.filesDamaged, 1u);
  EXPECT_EQ(counters.sectorsLost, 128u);
  EXPECT_EQ(counters.filesFailed, 0u);
  EXPECT_LE(waits.size(), 1u);
  EXPECT_TRUE(sink_->Logged("Saving process completed", ""));
}

// The destination runs full half-way through a file: one line says so, the
// file cut short is removed, the files before it stay whole, and the walk
// stops. The writer runs behind the reads, so the next file may have been
// begun by then: it is removed too, without a line of its own.
TEST_F(SaveTest, FullDestinationEndsTheSaveWithOneLine) {
  Scan(kFixtures + "/xfs-v5.img");
  const MarkedList marked = {Index("Root/sizes/one-block"), Index("Root/sizes/odd-size"),
                             Index("Root/sizes/three-mib"), Index("Root/sizes/block-plus-one")};
  CSaver saver(*disk_, marked);
  std::atomic<uint64_t> room{4096 + 512 * 1024};  // one-block, then half of odd-size
  std::atomic<int> refused{0};
  saver.writeFile = [&](int fd, const uint8_t* data, size_t count) -> uint32_t {
    const size_t fits = std::min<uint64_t>(count, room.load());
    room -= fits;
    if (const uint32_t error = FileDescriptorOutput(fd).Write(data, fits); error != 0) return error;
    if (fits == count) return 0;
    ++refused;
    return zr::win32::kDiskFull;
  };
  disk_->Running = 1;
  ASSERT_TRUE(saver.OpenDestination((work_ / "out").string()));
  size_t cursor = 0;
  EXPECT_EQ(saver.SaveMarked(node_store::kTopIndex, cursor), 0);
  EXPECT_TRUE(saver.destinationFull);

  const fs::path top = work_ / "out" / "#";
  EXPECT_TRUE(ReadAll(top / "one-block") == ReadAll(kFixtures + "/xfs-content/sizes/one-block"));
  EXPECT_FALSE(fs::exists(top / "odd-size"));
  EXPECT_FALSE(fs::exists(top / "three-mib"));
  EXPECT_FALSE(fs::exists(top / "block-plus-one"));
  EXPECT_EQ(refused.load(), 1);  // nothing is written after the first refusal
  ASSERT_EQ(sink_->lines.size(), 1u);
  EXPECT_EQ(sink_->lines[0].processName, "Saving stopped: the destination is full");
  EXPECT_EQ(sink_->lines[0].description, (top / "odd-size").string() +
                                             " was removed; no further file is saved (No space left on device)");
  EXPECT_EQ(saver.counters.filesSaved, 1u);
  // The writer runs behind the reads: files begun before it met the full
  // destination are removed and counted failed as well.
  EXPECT_GE(saver.counters.filesFailed, 1u);
  EXPECT_LE(saver.counters.filesFailed, 3u);
  EXPECT_EQ(disk_->Running.load(), 0u);
}

// A skipped clash is logged as skipped, not as a failure.
TEST_F(SaveTest, SkippedClashIsLoggedAsSkipped) {
  Scan(kFixtures + "/xfs-v5.img");
  const MarkedList marked = {Index("Root/short/bb")};
  ASSERT_EQ(Save(marked), 1);
  ClashSwitches.SkipAllExisting = 1;
  SaveCounters counters;
  ASSERT_EQ(Save(marked, &counters), 1);
  EXPECT_EQ(counters.filesSkipped, 1u);
  EXPECT_TRUE(sink_->Logged((work_ / "out" / "#" / "bb").string(), "file skipped: the name exists"));
  EXPECT_EQ(sink_->CountDescription("file saving failed"), 0u);
  // The end says what became of the marked files.
  EXPECT_TRUE(sink_->Logged("Files saved, failed, skipped, damaged", "0 saved, 0 failed, 1 skipped, 0 damaged"));
}

// Stop half-way through a folder of 5000 files: "Saving process aborted",
// and what was written stays.
TEST_F(SaveTest, StopMidWayIsLoggedAndKeepsWhatWasWritten) {
  Scan(kFixtures + "/xfs-v5.img");
  sink_->stopAtTick = 2;  // after 128 files
  SaveCounters counters;
  EXPECT_EQ(Save({Index("Root/node"), WholeFolder}, &counters), 0);
  EXPECT_TRUE(sink_->Logged("Saving process aborted", ""));
  EXPECT_FALSE(sink_->Logged("Saving process completed", ""));
  size_t written = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator(work_ / "out" / "#")) ++written;
  EXPECT_EQ(written, 128u);
  EXPECT_EQ(counters.filesSaved, 128u);
  EXPECT_EQ(disk_->Running.load(), 0u);
}

// A write the destination refuses (here: a file-size limit, EFBIG) fails
// that file with its error number; the smaller files are still saved. A
// limit on one file is no full destination: the walk goes on.
TEST_F(SaveTest, RefusedWriteFailsTheFile) {
  Scan(kFixtures + "/xfs-v5.img");
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limit = old;
  limit.rlim_cur = 64 * 1024;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  SaveCounters counters;
  const int result = Save({Index("Root/sizes"), WholeFolder}, &counters);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, 1);
  const fs::path top = work_ / "out" / "#";
  EXPECT_TRUE(sink_->Logged((top / "three-mib").string(), "file saving failed, Error code = 223 (File too large)"));
  EXPECT_TRUE(sink_->Logged((top / "odd-size").string(), "file saving failed, Error code = 223 (File too large)"));
  EXPECT_EQ(counters.filesFailed, 2u);
  EXPECT_EQ(counters.filesSaved, 4u);
  EXPECT_TRUE(ReadAll(top / "block-plus-one") == ReadAll(kFixtures + "/xfs-content/sizes/block-plus-one"));
}

// The saving options: with "Save deleted files" clear, a deleted file and a
// deleted folder saved whole are left out (the folder is not even created);
// excluded extensions match the text after the first dot, without regard to
// case and only as a whole. Left-out files still count as done.
TEST_F(SaveTest, SavingOptionsLeaveOutDeletedFilesAndExcludedExtensions) {
  Scan(kFixtures + "/xfs-v5.img");
  CNodeStore& store = *disk_->store;
  store.Flush();
  // The reader lists live entries only; clear the flag of two as if a
  // reader had found them deleted. (Their blocks are in use by the live
  // files they really are, so the deleted file short/a reads as overwritten
  // and fails: only the filter is under test here.)
  for (const char* path : {"Root/short/a", "Root/block"}) {
    NodeRecord record;
    ASSERT_TRUE(store.ReadRecord(Index(path), record));
    const uint16_t flags = record.flags & ~NodeFlags::kLive;
    ASSERT_EQ(pwrite(store.entriesFd, &flags, sizeof flags, 60 * record.index + offsetof(NodeRecord, flags)),
              static_cast<ssize_t>(sizeof flags));
  }
  store.DropReadWindows();
  const MarkedList marked = {node_store::kRootIndex, Index("Root/short"), WholeFolder, Index("Root/patch"),
                             WholeFolder,            Index("Root/block"), WholeFolder, EndOfFolder};
  const std::vector<std::string> bins = {"patch/sparse-target.bin", "patch/btree-target.bin",
                                         "patch/btree-scratch.bin"};
  struct Case {
    const char* what;
    SaveFilter filter;
    std::vector<std::string> saved, absent;
    uint64_t leftOut;
  } cases[] = {
      {"nothing left out", {}, {"short/bb", "block/entry-07.txt", bins[0]}, {}, 0},
      {"deleted left out", {false, {}}, {"short/bb", "short/sub", bins[0], bins[1]}, {"short/a", "block"}, 41},
      {"extension left out", {true, {"tmp", "BIN"}}, {"short/bb", "block/entry-07.txt", "patch"}, bins, 3},
      {"only whole extensions", {true, {"bi", "in", "target.bin"}}, {bins[0], bins[1], bins[2]}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_ / "out");
    fs::create_directories(work_ / "out");
    SaveCounters counters;
    ASSERT_EQ(SaveWorker(*disk_, (work_ / "out").string(), marked, &counters, c.filter), 1);
    const fs::path root = work_ / "out" / "#" / "Root";
    for (const std::string& path : c.saved) EXPECT_TRUE(fs::exists(root / path)) << path;
    for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(root / path)) << path;
    EXPECT_EQ(counters.filesLeftOut, c.leftOut);
    EXPECT_EQ(counters.filesSaved + counters.filesFailed + counters.filesLeftOut, 2u + 3u + 40u);
    EXPECT_EQ(disk_->progress.done.load(), disk_->progress.total.load());
  }
  EXPECT_TRUE(ReadAll(work_ / "out" / "#" / "Root" / bins[0]) == ReadAll(kFixtures + "/xfs-content/" + bins[0]));
}

// Entries whose names cannot be file names, and entries of one folder that
// share a name, in a tree of their own on the scanned volume. Each is saved
// under a derived name with one line saying so: none is dropped, and a
// folder's entries stay in that folder, never in its parent. Saved again
// into the same destination, the clash switches apply to what the first
// save left there.
TEST_F(SaveTest, HostileAndCollidingNamesAreSavedUnderDerivedNames) {
  Scan(kFixtures + "/xfs-v5.img");
  // Each file's data is that of Root/block/entry-NN.txt: the reader reads
  // by inode, so the entry takes that file's id.
  struct Entry {
    std::u16string name;
    int parent;   // position of the folder in this table, -1: Root
    int content;  // NN of entry-NN.txt, -1: a folder
  };
  const std::vector<Entry> entries = {
      {u"", -1, 0},
      {u".", -1, 1},
      {u"..", -1, 2},
      {u"a/b", -1, 3},
      {std::u16string(u"n") + u'\0' + u"ul", -1, 4},
      // The whole-folder walk saves a folder's entries last first: the
      // file "x" is saved before the folder "x", the folder "y" before the
      // file "y".
      {u"x", -1, -1},
      {u"inside", 5, 6},
      {u"x", -1, 5},
      {u"y", -1, 8},
      {u"y", -1, -1},
      {u"in-y", 9, 7},
      {u"dup", -1, 9},
      {u"dup", -1, 10},
      {u"photo.jpg", -1, 11},
      {u"photo.jpg", -1, 12},
      {u"..", -1, -1},
      {u"deep", 15, 13},
      {u"z", -1, -1},
      {u"z1", 17, 14},
      {u"z", -1, -1},
      {u"z2", 19, 15},
      {std::u16string(300, u'L') + u".txt", -1, 16},
  };
  std::vector<uint64_t> ids;
  for (const Entry& e : entries) {
    if (e.content < 0) {
      ids.push_back(5000000 + ids.size());
      continue;
    }
    char file[32];
    std::snprintf(file, sizeof file, "Root/block/entry-%02d.txt", e.content);
    auto node = disk_->store->GetfileInfo(Index(file));
    ASSERT_TRUE(node);
    ids.push_back(node->id);
  }
  // The scan's store gives way to one holding this table below Root.
  const uint64_t kTableRoot = 1000;
  disk_->store->CloseStore();
  fs::create_directories(work_ / "table");
  disk_->store = std::make_unique<CNodeStore>(disk_.get());
  ASSERT_TRUE(disk_->store->OpenStore((work_ / "table").string(), kTableRoot));
  disk_->Running = 1;
  for (size_t i = 0; i < entries.size(); ++i) {
    NodeRecord r;
    r.id = ids[i];
    r.parentId = entries[i].parent < 0 ? kTableRoot : ids[entries[i].parent];
    r.size = entries[i].content < 0 ? 0 : 2 + (entries[i].content >= 10);
    r.flags = NodeFlags::kLive | (entries[i].content < 0 ? NodeFlags::kFolder : 0);
    r.nameOffset = disk_->store->namesSize;
    r.nameLength = static_cast<uint16_t>(entries[i].name.size());
    ASSERT_EQ(disk_->store->AddEntry(r, entries[i].name), 1);
  }
  disk_->store->LinkOrphanFolders(disk_->store->nextIndex);
  disk_->ClearDirectoryIndex();
  disk_->store->Flush();
  disk_->Running = 0;

  const fs::path top = work_ / "out" / "#";  // Root's entries land straight in "#"
  const std::string id = "#" + std::to_string(ids[15]);
  // 300 + 4 bytes: the stem cut, the whole name's tag before the extension.
  const std::string longName = std::string(300, 'L') + ".txt";
  const std::string longSaved = std::string(242, 'L') + saved_name::NameTag(longName) + ".txt";
  // Where each file of the table is saved, and its content.
  const std::map<std::string, int> files = {
      {"#" + std::to_string(ids[0]), 0}, {"#" + std::to_string(ids[1]), 1}, {"#" + std::to_string(ids[2]), 2},
      {"a b", 3},           {"n ul", 4},          {"x", 5},
      {"x (1)/inside", 6},  {"y/in-y", 7},        {"y (1)", 8},
      {"dup", 10},          {"dup (1)", 9},       {"photo.jpg", 12},
      {"photo (1).jpg", 11}, {id + "/deep", 13}, {"z/z2", 15},
      {"z (1)/z1", 14},     {longSaved, 16},
  };
  auto contentOf = [](int nn) {
    char file[64];
    std::snprintf(file, sizeof file, "/xfs-content/block/entry-%02d.txt", nn);
    return ReadAll(kFixtures + file);
  };
  auto savedFiles = [&] {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_directory()) out.insert(fs::relative(it->path(), top).string());
    return out;
  };
  std::set<std::string> want;
  for (const auto& [path, nn] : files) want.insert(path);

  SaveCounters counters;
  ASSERT_EQ(Save({node_store::kRootIndex, WholeFolder}, &counters), 1);
  EXPECT_EQ(savedFiles(), want);
  for (const auto& [path, nn] : files) EXPECT_EQ(ReadAll(top / path), contentOf(nn)) << path;
  EXPECT_EQ(counters.filesSaved, files.size());
  EXPECT_EQ(counters.Failed(), 0u);
  // One line for every entry saved under another name than its own.
  const std::string blanked = "characters a saved name may not hold became blanks";
  const std::string unusable = "it cannot be a file name";
  const std::string taken = "an entry saved before it took the name";
  struct Line {
    std::string path, description;
  } lines[] = {
      {"#" + std::to_string(ids[0]), "name \"\" saved as \"#" + std::to_string(ids[0]) + "\": " + unusable},
      {"#" + std::to_string(ids[1]), "name \".\" saved as \"#" + std::to_string(ids[1]) + "\": " + unusable},
      {"#" + std::to_string(ids[2]), "name \"..\" saved as \"#" + std::to_string(ids[2]) + "\": " + unusable},
      {id, "name \"..\" saved as \"" + id + "\": " + unusable},
      {"a b", "name \"a/b\" saved as \"a b\": " + blanked},
      {"n ul", "name \"n\\x00ul\" saved as \"n ul\": " + blanked},
      {"x (1)", "name \"x\" saved as \"x (1)\": " + taken},
      {"y (1)", "name \"y\" saved as \"y (1)\": " + taken},
      {"dup (1)", "name \"dup\" saved as \"dup (1)\": " + taken},
      {"photo (1).jpg", "name \"photo.jpg\" saved as \"photo (1).jpg\": " + taken},
      {"z (1)", "name \"z\" saved as \"z (1)\": " + taken},
      {longSaved, "name \"" + longName + "\" saved as \"" + longSaved +
                      "\": it is longer than the 255 bytes a file name may hold"},
  };
  for (const Line& line : lines) EXPECT_TRUE(sink_->Logged((top / line.path).string(), line.description)) << line.path;
  EXPECT_EQ(sink_->CountDescription("name \""), std::size(lines));
  EXPECT_TRUE(sink_->Logged("Files saved, failed, skipped, damaged", "17 saved, 0 failed, 0 skipped, 0 damaged"));

  // Skip-all: every file stood there before; the folders (the numbered
  // ones too) are entered as they are, and nothing new is made anywhere.
  ClashSwitches.SkipAllExisting = 1;
  SaveCounters skipped;
  ASSERT_EQ(Save({node_store::kRootIndex, WholeFolder}, &skipped), 1);
  EXPECT_EQ(savedFiles(), want);
  EXPECT_EQ(skipped.filesSaved, 0u);
  EXPECT_EQ(skipped.filesSkipped, files.size());
  EXPECT_EQ(skipped.Failed(), 0u);
  EXPECT_EQ(skipped.foldersCreated, 0u);
  EXPECT_TRUE(sink_->Logged((top / "x (1)" / "inside").string(), "file skipped: the name exists"));

  // Rename-all: each file again, with its id appended, beside the first
  // copy; the folder "x (1)" still holds its own entry.
  ClashSwitches.RenameAll = 1;
  SaveCounters renamed;
  ASSERT_EQ(Save({node_store::kRootIndex, WholeFolder}, &renamed), 1);
  EXPECT_EQ(renamed.filesSaved, files.size());
  EXPECT_EQ(renamed.Failed(), 0u);
  EXPECT_EQ(ReadAll(top / ("x (1)/inside" + std::to_string(ids[6]))), contentOf(6));
  EXPECT_EQ(ReadAll(top / ("dup" + std::to_string(ids[11]))), contentOf(9));
  EXPECT_EQ(ReadAll(top / ("dup" + std::to_string(ids[12]))), contentOf(10));
  EXPECT_EQ(ReadAll(top / ("y (1)" + std::to_string(ids[8]))), contentOf(8));
  EXPECT_EQ(savedFiles().size(), 2 * files.size());
  EXPECT_FALSE(fs::exists(top / ("inside" + std::to_string(ids[6]))));
}

// A folder whose name a file in the destination holds is saved numbered
// in every clash mode: skipping it would put its entries into the parent.
TEST_F(SaveTest, FolderWhoseNameAFileHoldsIsSavedNumbered) {
  Scan(kFixtures + "/xfs-v5.img");
  const MarkedList marked = {node_store::kRootIndex, Index("Root/short"), WholeFolder, EndOfFolder};
  fs::create_directories(work_ / "out" / "#" / "Root");
  std::ofstream(work_ / "out" / "#" / "Root" / "short") << "mine";
  ClashSwitches.SkipAllExisting = 1;
  SaveCounters counters;
  ASSERT_EQ(Save(marked, &counters), 1);
  const fs::path root = work_ / "out" / "#" / "Root";
  EXPECT_EQ(ReadAll(root / "short"), "mine");
  EXPECT_EQ(ReadAll(root / "short (1)" / "bb"), "bb\n");
  EXPECT_FALSE(fs::exists(root / "bb"));
  EXPECT_EQ(counters.Failed(), 0u);
  EXPECT_TRUE(sink_->Logged((root / "short (1)").string(),
                            "name \"short\" saved as \"short (1)\": a file or link in the destination holds the name"));
}

TEST(NumberedNameTest, NumberGoesBeforeAFilesExtension) {
  struct Case {
    std::string name;
    unsigned n;
    bool folder;
    std::string numbered;
  } cases[] = {
      {"dup", 1, false, "dup (1)"},
      {"photo.jpg", 2, false, "photo (2).jpg"},
      {"archive.tar.gz", 1, false, "archive.tar (1).gz"},
      {".bashrc", 1, false, ".bashrc (1)"},
      {"trailing.", 1, false, "trailing. (1)"},
      {"my.folder", 1, true, "my.folder (1)"},
      {std::string(255, 'a'), 12, false, std::string(250, 'a') + " (12)"},
      {std::string(250, 'a') + ".txt", 3, false, std::string(247, 'a') + " (3).txt"},
      // A UTF-8 sequence is never cut in two ("é" is two bytes).
      {std::string(250, 'a') + "\xc3\xa9\xc3\xa9", 1, true, std::string(250, 'a') + " (1)"},
  };
  for (const Case& c : cases) {
    const std::string numbered = CSaver::NumberedName(c.name, c.n, c.folder);
    EXPECT_EQ(numbered, c.numbered) << c.name;
    EXPECT_LE(numbered.size(), 255u);
  }
}

TEST_F(SaveTest, DestinationThatIsNoFolderAbortsTheSave) {
  Scan(kFixtures + "/xfs-v5.img");
  EXPECT_EQ(SaveWorker(*disk_, (work_ / "missing").string(), {node_store::kRootIndex, WholeFolder}), 0);
  EXPECT_TRUE(sink_->Logged((work_ / "missing").string(), "Saving path not found"));
  EXPECT_TRUE(sink_->Logged("Saving process aborted", ""));
}

TEST(SafeNameTest, DesignedReplacementAndSafeNames) {
  struct Case {
    std::u16string name;
    std::string saved;
  } cases[] = {
      {u"plain.txt", "plain.txt"},
      {u"a:b*c?d\"e<f>g|h\\i/j", "a b c d e f g h i j"},
      {std::u16string(u"tab\there") + u'\x01', "tab here "},
      {u"", "#42"},
      {u".", "#42"},
      {u"..", "#42"},
      {u"...", "..."},
      {u"/", " "},
      {u"caf\u00e9", "caf\xe9"},  // widened byte for byte: the byte comes back
      {std::u16string(300, u'a') + u".txt",
       std::string(242, 'a') + saved_name::NameTag(std::string(300, 'a') + ".txt") + ".txt"},
      // 100 UTF-16 units, 300 bytes: cut between characters (246 bytes
      // leave room for 82 of them), then the tag.
      {std::u16string(100, u'\u65e5'), [] {
         std::string whole, cut;
         for (int i = 0; i < 100; ++i) whole += "\xe6\x97\xa5";
         for (int i = 0; i < 82; ++i) cut += "\xe6\x97\xa5";
         return cut + saved_name::NameTag(whole);
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(CSaver::SafeName(c.name, 42), c.saved);
}

// Names of 255 UTF-16 units (NTFS, FAT, HFS+) take up to 765 bytes: each is
// fitted into the destination folder's limit, its extension kept, cut
// between characters, the whole name's tag added, one line naming both.
TEST(ShortenedNameTest, FitsTheLimitKeepsTheExtensionAndTagsTheWholeName) {
  auto repeat = [](const char* character, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += character;
    return out;
  };
  struct Case {
    const char* what;
    std::string name;
    bool folder;
    std::string extension;
  } cases[] = {
      {"255 Cyrillic letters, 510 bytes", repeat("\xd0\xaf", 251) + ".txt", false, ".txt"},
      {"255 CJK characters, 765 bytes", repeat("\xe6\x97\xa5", 255), false, ""},
      {"a folder keeps no extension", repeat("\xd0\x96", 200) + ".dir", true, ""},
      {"a four-byte character at the cut", "x" + repeat("\xf0\x9f\x98\x80", 100) + ".jpeg", false, ".jpeg"},
  };
  for (const size_t limit : {size_t(255), size_t(100), size_t(16)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", limit " + std::to_string(limit));
      const char* why = nullptr;
      const std::string saved = saved_name::SafeBytes(c.name, 7, &why, limit, c.folder);
      EXPECT_LE(saved.size(), limit);
      EXPECT_GE(saved.size(), limit - 3);  // only a character's remaining bytes are left unused
      EXPECT_TRUE(IsValidUtf8(saved));
      ASSERT_NE(why, nullptr);
      EXPECT_STREQ(why, limit == 255 ? saved_name::kLongName : saved_name::kLongNameHere);
      const std::string tag = saved_name::NameTag(c.name);
      const std::string extension = limit > tag.size() + c.extension.size() ? c.extension : "";
      EXPECT_EQ(saved.substr(saved.size() - tag.size() - extension.size()), tag + extension);
      EXPECT_EQ(saved.compare(0, 1, c.name, 0, 1), 0) << "the stem's head is kept";
      EXPECT_EQ(saved_name::SafeBytes(c.name, 7, nullptr, limit, c.folder), saved) << "stable";
    }
  }
  // A name that fits is left alone, at any limit.
  const char* why = nullptr;
  EXPECT_EQ(saved_name::SafeBytes("short.txt", 7, &why, 100), "short.txt");
  EXPECT_EQ(why, nullptr);
  // Names equal up to the cut shorten apart.
  EXPECT_NE(saved_name::Shortened(repeat("\xd0\x96", 250) + "a.dat", 255, false),
            saved_name::Shortened(repeat("\xd0\x96", 250) + "b.dat", 255, false));
  EXPECT_EQ(saved_name::NameTag("a"), "~e40c292c");  // FNV-1a of "a"
}

TEST_F(SaveTest, LongNamesAreSavedWithinTheDestinationsLimit) {
  Scan(kFixtures + "/xfs-v5.img");
  auto repeat = [](const char16_t* character, size_t n) {
    std::u16string out;
    for (size_t i = 0; i < n; ++i) out += character;
    return out;
  };
  // Each entry's data is Root/block/entry-NN.txt's (the reader reads by inode).
  struct Entry {
    std::u16string name;
    int content;
  };
  const std::vector<Entry> entries = {
      {repeat(u"\u042f", 251) + u".txt", 0},   // 255 Cyrillic units
      {repeat(u"\u65e5", 255), 1},             // 255 CJK units
      {repeat(u"\u0416", 250) + u"a.dat", 2},  // these two are alike up to any cut
      {repeat(u"\u0416", 250) + u"b.dat", 3},
      {u"short.txt", 4},
  };
  const uint64_t kTableRoot = 1000;
  std::vector<uint64_t> ids;
  for (const Entry& e : entries) {
    char file[32];
    std::snprintf(file, sizeof file, "Root/block/entry-%02d.txt", e.content);
    auto node = disk_->store->GetfileInfo(Index(file));
    ASSERT_TRUE(node);
    ids.push_back(node->id);
  }
  disk_->store->CloseStore();
  fs::create_directories(work_ / "table");
  disk_->store = std::make_unique<CNodeStore>(disk_.get());
  ASSERT_TRUE(disk_->store->OpenStore((work_ / "table").string(), kTableRoot));
  disk_->Running = 1;
  for (size_t i = 0; i < entries.size(); ++i) {
    NodeRecord r;
    r.id = ids[i];
    r.parentId = kTableRoot;
    r.size = 2;
    r.flags = NodeFlags::kLive;
    r.nameOffset = disk_->store->namesSize;
    r.nameLength = static_cast<uint16_t>(entries[i].name.size());
    ASSERT_EQ(disk_->store->AddEntry(r, entries[i].name), 1);
  }
  disk_->store->LinkOrphanFolders(disk_->store->nextIndex);
  disk_->ClearDirectoryIndex();
  disk_->store->Flush();
  disk_->Running = 0;

  // The destination's own limit (pathconf: 255 on the usual Linux file
  // systems), then one a smaller file system would give.
  for (const size_t limit : {size_t(0), size_t(100)}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const fs::path out = work_ / ("out-" + std::to_string(limit));
    fs::create_directories(out);
    sink_->lines.clear();
    const MarkedList marked = {node_store::kRootIndex, WholeFolder};
    CSaver saver(*disk_, marked);
    if (limit) saver.nameLimitOf = [&](int) { return limit; };
    disk_->Running = 1;
    ASSERT_TRUE(saver.OpenDestination(out.string()));
    size_t cursor = 0;
    EXPECT_EQ(saver.SaveMarked(node_store::kTopIndex, cursor), 1);
    EXPECT_EQ(saver.counters.filesSaved, entries.size());
    EXPECT_EQ(saver.counters.Failed(), 0u);
    const int outFd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const size_t expected = limit ? limit : saved_name::NameLimitOf(outFd);
    ::close(outFd);
    std::set<std::string> names;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string original = NameForLinux(entries[i].name, NameForm::Unicode);
      const std::string saved = saved_name::Shortened(original, expected, false);
      names.insert(saved);
      char file[64];
      std::snprintf(file, sizeof file, "/xfs-content/block/entry-%02d.txt", entries[i].content);
      EXPECT_TRUE(ReadAll(out / "#" / saved) == ReadAll(kFixtures + file)) << saved;
      if (saved != original) {
        const std::string description = "name \"" + original + "\" saved as \"" + saved + "\": " +
                                        (limit ? saved_name::kLongNameHere : saved_name::kLongName);
        EXPECT_TRUE(sink_->Logged((out / "#" / saved).string(), description)) << saved;
      }
    }
    EXPECT_EQ(names.size(), entries.size()) << "no two files share a name";
    EXPECT_EQ(sink_->CountDescription("name \""), entries.size() - 1);
  }
}

}  // namespace
