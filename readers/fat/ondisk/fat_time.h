// FAT dates and times: local time in two 16-bit fields.
//   date: bits 15-9 year - 1980, 8-5 month (1-12), 4-0 day (1-31)
//   time: bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2
#pragma once

#include <cstdint>

namespace zr {

// Seconds since 1970 UTC for a FAT date and time read as the machine's
// local time (the volume carries no zone), clamped to 32 signed bits; 0 for
// a date that is zero or names no day. A damaged time of day counts as
// midnight rather than losing the date.
uint32_t FatTimeToUnix(uint16_t date, uint16_t time);
// The same unclamped (1980 to 2107), with the creation time's hundredths
// (byte 13 of a short entry: 10 ms units, 0 to 199, adding up to 1.99 s to
// the two-second field; a larger value is damage and adds nothing).
struct FatUnixTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};
FatUnixTime FatTimeToUnixTime(uint16_t date, uint16_t time, uint8_t hundredths = 0);
// Reads the machine's time zone again (FatTimeToUnix keeps the one it
// found): once per scan.
void ReadLocalTimeZone();

}  // namespace zr
