// One line of the process log, and the controller's status record that
// collects the texts of the last failing read until it is posted.
#pragma once

#include <cstdint>
#include <string>

enum ProcessLogIcon : uint8_t {
  kLogInformation = 0,
  kLogError = 1,
  kLogCompleted = 2,
};

struct ProcessLogEntry {
  std::string processName;
  std::string description;
  std::string timeText;
  uint8_t icon = kLogInformation;
};
