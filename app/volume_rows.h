// What the volume lists show of each volume (the wizard's volume page and
// the lost-volume search's list): after the designed name, start and size,
// the file system, its label and identifier, where the table listed it and
// whether it was found through a copy of its first structures.
#pragma once

#include <QString>
#include <QStringList>

class CPartition;

namespace app {

// The columns after the designed ones, in order.
QStringList VolumeDetailTitles();
// The texts of those columns for a volume of an open source (its
// superblock or boot sector is read for the label and identifier).
QStringList VolumeDetailTexts(CPartition& volume);
// "Primary", "Logical (extended)", "GPT", "Solaris slice", ...
QString TablePlaceText(const CPartition& volume);

}  // namespace app
