#include "app/volume_rows.h"

#include "engine/partition.h"
#include "engine/reader_table.h"
#include "readers/volume_identity.h"

namespace app {

QStringList VolumeDetailTitles() { return {"File System", "Label", "UUID", "Partition", "Found"}; }

QString TablePlaceText(const CPartition& volume) {
  switch (volume.tablePlace) {
    case CPartition::TablePlace::Primary: return "Primary";
    case CPartition::TablePlace::Logical: return "Logical (extended)";
    case CPartition::TablePlace::Gpt: return "GPT";
    case CPartition::TablePlace::Slice: return "Solaris slice";
    case CPartition::TablePlace::WholeSource: return "Whole source";
    case CPartition::TablePlace::Search: return "Search";
    case CPartition::TablePlace::Unknown: break;
  }
  return {};
}

QStringList VolumeDetailTexts(CPartition& volume) {
  const zr::ReaderRow* row = zr::ReaderForKind(volume.VolumeKind);
  const zr::VolumeIdentity identity = zr::ReadVolumeIdentity(volume);
  const bool throughCopy = (volume.PartitionFlags & partition_flags::kThroughCopy) != 0;
  return {row ? QString::fromLatin1(row->word) : QString("kind %1").arg(volume.VolumeKind),
          QString::fromUtf8(identity.label.c_str()), QString::fromStdString(identity.uuid), TablePlaceText(volume),
          throughCopy ? QString("through a copy") : QString()};
}

}  // namespace app
