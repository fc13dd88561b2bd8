// Saving and loading scan information (partition and tree information).
#include <istream>
#include <ostream>

#include "engine/disk_controller.h"

int CDiskController::Save(std::ostream&) { return 0; }
int CDiskController::Load(std::istream&) { return 0; }
