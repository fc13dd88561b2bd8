// A file or folder of an exFAT volume, read back from the node store. A
// file's id names its stream extension, which is read again for its data.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/file_data.h"
#include "engine/node_store.h"

class CExfatController;
namespace zr {
struct ExfatStream;
}

class CExfatFileNode : public CFileNode {
 public:
  explicit CExfatFileNode(CExfatController* volume = nullptr) : volume(volume) {}
  ~CExfatFileNode() override;

  int WriteContent(ContentOutput& output, CopyReport& report) override;
  // 1 when every cluster a deleted file needs is still free, 2 when one is
  // in use again (or outside the heap), 0 when the bitmap is unknown.
  int GetCondition(uint64_t id) override;

  CExfatController* volume;

 private:
  // The stream extension, and whether its chain is still the file's: live,
  // or an entry still in use (a lost folder's) whose first cluster is.
  bool Stream(zr::ExfatStream& stream, bool& chainHeld) const;
};
