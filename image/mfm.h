// The IBM MFM track: finds the sectors in one turn of a track's cells. A field begins with a
// sync (three A1 bytes written with a clock left out, cells 0x4489) and a mark: FE an ID
// (C, H, R, N, CRC), FB or F8 the data of the last ID before it (128 << N bytes, CRC). The
// CRC is CRC-16-CCITT over the sync, the mark and the field. Bytes are decoded through tables,
// a field at a time, and only the gaps between fields are searched for syncs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/placement.h"

// One sector found: its number and size code as its ID gives them, and what was read of its
// data (Good; DataError for a failed ID or data CRC; NoData for an ID without a data field),
// which lies at Data in the decoder's output when there is any.
struct MfmSector {
  std::uint8_t Sector;
  std::uint8_t SizeCode;
  RecordState State;
  std::uint32_t Data;
};

// The cells that the decoder may look past the end of a track's buffer: a track's buffer
// has this many bytes of any value after its cells.
inline constexpr std::size_t kMfmSlack = 16;

// Decodes the fields that begin in the first `turnCells` cells of `cells` (the first cell
// in time in bit 0 of each byte, as HFE files hold them; the turn followed by a copy of its start, so that a
// sector across the index reads whole). Appends each sector's data to `data` and the
// sectors, up to sectors.size(), to `sectors`; returns how many it found. A sector number
// found twice keeps its first copy read without error.
std::size_t DecodeMfmTrack(std::span<const std::uint8_t> cells, std::uint32_t turnCells, std::span<MfmSector> sectors,
                           std::vector<std::uint8_t>& data);
