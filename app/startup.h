// Start-up pieces that can be checked without starting the program.
#pragma once

#include "platform/instance_lock.h"

class QWidget;

namespace app {

inline constexpr const char* kOrganization = "Zezovezari Labs Inc.";
inline constexpr const char* kApplication = "Zezovezari Zoze Vovodaru Zevor";

// Takes the program's instance lock. When another instance holds it, shows
// "An Instance of Zezovezari Data Recovery is already running ..." (or
// "Failed to load Zezovezari Data Recovery" when the lock cannot be made)
// and returns false.
bool TakeInstanceLock(zr::InstanceLock& lock, const char* folder = nullptr);

}  // namespace app
