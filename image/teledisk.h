// TeleDisk files (TD0): a 12-byte header ("TD", or "td" when the rest is one stream of
// advanced compression), then an optional comment block, one record a track (sector count,
// cylinder, head, check byte) and, for each sector, a 6-byte header (C, H, R, N, flags, check
// byte) and a data block (length, method, payload: the bytes; a pair of bytes repeated; or
// fragments of literal bytes and repeated patterns), then a count of 0xFF. Every field is
// checked against the largest disk before it is used. The walk gathers the sectors into the
// sector table's list: a plainly stored sector as its place in the file (or in the expanded
// stream), a sector of one byte as that byte, any other into a bounded block of decoded
// sectors.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

inline constexpr std::uint32_t kTeleHeaderSize = 12;
inline constexpr std::uint8_t kTeleCommentFlag = 0x80;  // of the stepping byte
inline constexpr std::uint32_t kTeleCommentHead = 10;   // check, length, date and time
inline constexpr std::uint32_t kTeleTrackHead = 4;      // count, cylinder, head, check byte
inline constexpr std::uint32_t kTeleSectorHead = 6;     // C, H, R, N, flags, check byte
inline constexpr std::uint8_t kTeleEnd = 0xFF;          // the sector count that ends the tracks
inline constexpr std::uint8_t kTeleMostCylinder = 90;
inline constexpr std::uint8_t kTeleMostTrackSectors = 128;
inline constexpr std::uint32_t kTeleMostBlock = 0x4000;
inline constexpr std::uint8_t kTeleCrcError = 0x02;  // sector flags
inline constexpr std::uint8_t kTeleNoData = 0x30;    // skipped as free, or an ID without data
inline constexpr std::uint8_t kTeleLeastLzhVersion = 20;

// TeleDisk's check: CRC-16 of polynomial 0xA097 from 0, high bit first. The headers keep its
// low byte, the sectors the low byte of the check of their expanded data.
std::uint16_t TeleDiskCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// Walks the open TeleDisk file and places its sectors (PlaceRecords). A sector whose check
// fails, flagged as read with a data error or without data, or of no size is a sector without
// data, which marks its track; a sector whose identifier names another track marks it too.
// Refused after RejectImage: a wrong header check, a sequence but 0, the old
// compression (version below 20), a comment or track check that fails, a head byte but bits 0
// and 7, a cylinder past 90 or more than 128 sectors on a track, a data block empty, longer than
// 0x4000 bytes, of an unknown method or expanding to other than its sector's size, a stream that
// ends before its end mark or expands past 4 MiB, a plain file larger than that, or no geometry
// fits.
Load LoadTeleDiskDisk();
