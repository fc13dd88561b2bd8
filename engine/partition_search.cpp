// Searching a disk for the volumes its partition table no longer lists.
#include "engine/disk_controller.h"

int CDiskController::SearchSectorRange(uint64_t, uint64_t, int) { return 0; }
