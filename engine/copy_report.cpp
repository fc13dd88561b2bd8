/*
 * Keeps a per-thread pointer to the report being charged and a per-thread count of lost sectors.
 * Scopes nest: each saves the pointer it replaces and puts it back, so they must end in reverse
 * order of opening.
 */
#include "engine/copy_report.h"

#include "platform/win32_error.h"

namespace {
thread_local CopyReport* current = nullptr;
thread_local uint64_t lostOnThread = 0;
}  // namespace

CopyReportScope::CopyReportScope(CopyReport* report) : previous_(current) { current = report; }
CopyReportScope::~CopyReportScope() { current = previous_; }

CopyReport* CurrentCopyReport() { return current; }

uint64_t UnreadableSectorsOnThisThread() { return lostOnThread; }

namespace copy_report {

void ChargeUnreadable(uint64_t sectors, uint32_t sectorSize) {
  // Counted before the report is checked, so losses under a null report still show in the thread's
  // count.
  lostOnThread += sectors;
  if (current) current->unreadableBytes.fetch_add(sectors * (sectorSize ? sectorSize : 512));
}

void ChargeReadError(uint32_t error) {
  if (!current || error == 0) return;
  if (error == zr::win32::kNotReady)
    current->sourceGivenUp = true;
  else if (error == zr::win32::kOperationAborted)
    current->stopped = true;
  else
    current->readFailed = true;
}

void ChargeDamageLine() {
  if (current) current->damageLines.fetch_add(1);
}

}  // namespace copy_report
