// The thorough search's way to NTFS volumes whose boot sectors are lost.
#pragma once

#include <memory>

#include "engine/reader_table.h"

std::unique_ptr<zr::VolumeRecordSearch> MakeNtfsRecordSearch(CDiskController& disk, zr::AppendVolume append);
