#include "readers/fat/ondisk/fat_time.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace zr {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// The zone's offset from UTC at an instant. localtime_r reads the zone once
// and keeps it (mktime and localtime look for a changed zone file on every
// call: two file-system calls per time, millions on a large volume).
long OffsetAt(time_t at) {
  std::tm local{};
  if (!localtime_r(&at, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

void ReadLocalTimeZone() { tzset(); }

uint32_t FatTimeToUnix(uint16_t date, uint16_t time) {
  const long long clamped = std::clamp<long long>(FatTimeToUnixTime(date, time).seconds, INT32_MIN, INT32_MAX);
  return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

FatUnixTime FatTimeToUnixTime(uint16_t date, uint16_t time, uint8_t hundredths) {
  const int day = date & 31;
  const int month = (date >> 5) & 15;
  const int year = date >> 9;
  if (day == 0 || month == 0 || month > 12) return {};
  int hours = time >> 11, minutes = (time >> 5) & 63, seconds = (time & 31) * 2;
  if (hours > 23 || minutes > 59 || seconds > 59) hours = minutes = seconds = 0;
  // The fields as if they were UTC, then moved by the zone's offset at that
  // instant (checked again at the result, for times near a change of
  // daylight-saving time). Days past the month's end roll over, as mktime's do.
  const int64_t asUtc = DaysFromCivil(1980 + year, static_cast<unsigned>(month), 1) * 86400 +
                        int64_t(day - 1) * 86400 + hours * 3600 + minutes * 60 + seconds;
  const long first = OffsetAt(static_cast<time_t>(asUtc));
  int64_t t = asUtc - first;
  const long second = OffsetAt(static_cast<time_t>(t));
  if (second != first) t = asUtc - second;
  if (hundredths > 199) hundredths = 0;
  return {t + hundredths / 100, static_cast<uint32_t>(hundredths % 100) * 10000000u};
}

}  // namespace zr
