// TeleDisk (TD0) and CopyQM (CQM) files, which compress their tracks, told by their first
// bytes and handed to their decoders.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

// True when `lead`, a file's first bytes (three at least), begins as a TeleDisk file ("TD", or
// "td" for its advanced compression); as a CopyQM file ("CQ" and 0x14).
bool IsTeleDiskFile(std::span<const std::uint8_t> lead);
bool IsCopyQmFile(std::span<const std::uint8_t> lead);

// Decodes the open file by its form and places its sectors (LoadTeleDiskDisk,
// LoadCopyQmDisk). Refused after RejectImage.
Load LoadPackedDisk();
