// IMD files (ImageDisk): an ASCII header ended by 0x1A, then one record a track: mode,
// cylinder, head (with flags for the maps that follow), sector count, size code, the
// numbering map (and the cylinder and head maps, and a table of sizes, when flagged), then
// one data record a sector: a type byte and the sector's bytes, or the one byte that fills
// it. The walk gathers the records into the sector table's list, a filled sector as its
// byte; nothing of the data is read but those bytes.
#pragma once

#include <cstdint>

#include "image/loaded.h"

inline constexpr std::uint8_t kImdHeaderEnd = 0x1A;
inline constexpr std::uint32_t kImdTrackHead = 5;  // mode, cylinder, head, count, size code
inline constexpr std::uint8_t kImdMostMode = 5;
inline constexpr std::uint8_t kImdCylinderMap = 0x80;  // flags of the head byte
inline constexpr std::uint8_t kImdHeadMap = 0x40;
inline constexpr std::uint8_t kImdSizeTable = 0xFF;  // size code: a table of sizes follows
inline constexpr std::uint8_t kImdMostSizeCode = 6;
inline constexpr std::uint8_t kImdMostType = 8;

// Walks the open IMD file and places its records (PlaceRecords). Data types 5 to 8 (read with
// a data error) are used and mark their track; type 0 (no data) marks it and stores nothing.
// A file cut short ends the walk: the track it cuts is marked, later ones are not stored.
// Refused (no header end, a mode, head byte, size code or data type that IMD has
// not; or no geometry fits) after RejectImage.
Load LoadImdDisk();
