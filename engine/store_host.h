// What the node store needs of whoever runs it (the controller): nodes of
// the right class, the stop flag, where to report an exception, and the
// volume the store lists. The store knows nothing else of the controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CFileNode;
enum class NameForm;

class StoreHost {
 public:
  // A new empty node of the class that reads the listed volume.
  virtual std::unique_ptr<CFileNode> CreateFileNode() = 0;
  virtual bool StoreStopRequested() const = 0;
  virtual void StoreException(const std::string& text) = 0;
  // The listed volume's start (source sectors), size and bytes per sector;
  // false when no volume is current.
  virtual bool StoredVolume(uint64_t& start, uint64_t& size, uint32_t& bytesPerSector) const = 0;
  // How the listed volume's reader stored its names.
  virtual NameForm StoredNameForm() const = 0;

 protected:
  ~StoreHost() = default;
};
