// Every reader, one row each, in probe order. A new file system is its folder
// under readers/ and one line here.
#include "engine/reader_table.h"

const zr::ReaderRow& NtfsRow();
const zr::ReaderRow& ExfatRow();
const zr::ReaderRow& Fat32Row();
const zr::ReaderRow& Fat16Row();
const zr::ReaderRow& XfsRow();
const zr::ReaderRow& HfsRow();
const zr::ReaderRow& ExtRow();
const zr::ReaderRow& UfsRow();
const zr::ReaderRow& UfsSwappedRow();
const zr::ReaderRow& RawRow();

namespace zr {

std::span<const ReaderRow> ReaderRows() {
  static const ReaderRow rows[] = {
      NtfsRow(), ExfatRow(), Fat32Row(), Fat16Row(), XfsRow(), HfsRow(), ExtRow(), UfsRow(), UfsSwappedRow(), RawRow(),
  };
  return rows;
}

}  // namespace zr
