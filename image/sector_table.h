// The sector table (ImageState.Table): the place of every sector of a disk whose form keeps
// its sectors in records (D88, NFD, IMD, TeleDisk, CopyQM), through which addressing and every
// read of such a disk go, and the source that the table's entries point into: the open image
// file (mapped when the host allows, else read through a window) or a block of memory, and
// the form's decoder of the sectors that it expands when they are read. The placement (image/placement) fills the
// table; the forms' walks read the file through TableBytes.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

// Bytes that the window holds, and so the most one look at the file may take.
inline constexpr std::uint32_t kTableWindow = 32 * 1024;

// Empties the table and makes the first `size` bytes of the open image file its source,
// mapped when `map` is set and the host can map it. True when mapped.
bool OpenTableSource(std::uint32_t size, bool map);

// Makes `bytes` the table's source instead of the file, and lets go of the file's mapping.
void UseMemorySource(std::span<const std::uint8_t> bytes);

// Entries from kDecodedEntry on (below kFillEntry) are sectors that the form expands when they
// are read: kDecodedEntry + k x kTableWindow is the form's expanded sector k, far enough from
// any file offset and from the next such sector that no read takes bytes of two. The decoder
// gives sector k's first `length` bytes (empty when it cannot), which last until its next call.
inline constexpr std::uint32_t kDecodedEntry = 0x40000000u;
inline constexpr std::uint32_t kMostDecodedSectors = (kFillEntry - kDecodedEntry) / kTableWindow;
using SectorDecoder = std::span<const std::uint8_t> (*)(std::uint32_t k, std::uint32_t length);
constexpr std::uint32_t LazyEntry(std::uint32_t k) { return kDecodedEntry + k * kTableWindow; }

// Makes `decoder` expand the entries from kDecodedEntry on, until OpenTableSource.
void UseSectorDecoder(SectorDecoder decoder);

// The `length` bytes of the source at `position` (length at most kTableWindow); empty when
// they lie outside it or the file cannot be read there. When read through the window, it is
// filled from `position` on: with as much as it takes when reading ahead, else with these
// bytes alone.
std::span<const std::uint8_t> TableBytes(std::uint32_t position, std::uint32_t length, bool readAhead);

// True when looks into a mapped file since it was mapped met a file cut short: what they saw
// is not to be trusted.
bool TableSourceFailed();

// After a form's walk of the open file through the source that OpenTableSource made with
// `mapped` telling it is the mapping: true when the walk is to run again, reading through the
// window as the file now stands, because a look into the mapping met a file cut short or
// `cut` tells that the file is now shorter than the walk took it. The mapping is let go.
bool DropFailedMapping(bool mapped, bool cut = false);

// True when every sector from `first` on for `count` sectors is in the table.
bool TableSectorsStored(std::uint32_t first, std::uint32_t count);

// Reads whole sectors from logical sector `first` on into the buffer, gathering them from the
// source, making a filled sector from its byte. False when one of them is not in the table or
// the source cannot be read.
bool ReadTableSectors(std::uint32_t first, std::span<std::uint8_t> buffer);

