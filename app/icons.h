// Icons of the views: live and deleted folders and files. A deleted entry
// shows the standard icon greyed with a red cross.
#pragma once

#include <QIcon>

namespace app {
QIcon EntryIcon(bool folder, bool live);
}
