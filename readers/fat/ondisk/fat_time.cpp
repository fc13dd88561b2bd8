/*
 * Unpacks the FAT bit fields into a local calendar time that mktime turns into Unix seconds.
 */
#include "readers/fat/ondisk/fat_time.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace zr {

uint32_t FatTimeToUnix(uint16_t date, uint16_t time) {
  const int day = date & 31;
  const int month = (date >> 5) & 15;
  const int year = date >> 9;
  if (day == 0 || month == 0 || month > 12) return 0;
  int hours = time >> 11, minutes = (time >> 5) & 63, seconds = (time & 31) * 2;
  if (hours > 23 || minutes > 59 || seconds > 59) hours = minutes = seconds = 0;
  std::tm local{};
  // tm_year counts from 1900 and FAT from 1980: a stored 44 becomes 124, the year 2024.
  local.tm_year = year + 80;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hours;
  local.tm_min = minutes;
  local.tm_sec = seconds;
  // A negative flag lets mktime work out whether daylight saving applied.
  local.tm_isdst = -1;
  const time_t t = std::mktime(&local);
  if (t == static_cast<time_t>(-1)) return 0;
  const long long clamped = std::clamp<long long>(t, INT32_MIN, INT32_MAX);
  return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

}  // namespace zr
