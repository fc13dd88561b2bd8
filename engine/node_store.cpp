// The node store: one record per entry of the scanned volume.
#include "engine/disk_controller.h"

void CDiskController::ClassifyRecord(NodeRecord&) {}
