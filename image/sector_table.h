// The sector table: the file offset of every sector of a disk whose form keeps its sectors in
// records (D88, NFD, IMD) or whose tracks are decoded into memory (TeleDisk, CopyQM), through
// which addressing, the track map and every read of such a disk go. The forms only fill it:
// D88 straight from its walk, the others through the list of records that their walk gathers
// (AddRecord), from which PlaceRecords takes the geometry and fills the table. Owns
// TableImage, SectorTable and the source that the table's offsets point into: the open image
// file (mapped when the host allows, else read through a window) or a block of memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "image/geometry.h"

// The form of the open image when it is read through the table; kTableNone for the raw and
// headered forms.
inline constexpr std::uint8_t kTableNone = 0;
inline constexpr std::uint8_t kTableD88 = 1;
inline constexpr std::uint8_t kTableNfd = 2;
inline constexpr std::uint8_t kTableImd = 3;
inline constexpr std::uint8_t kTablePacked = 4;  // TeleDisk or CopyQM, decoded into memory
inline constexpr std::uint8_t kTableHfe = 5;     // HFE, its tracks' cells decoded into memory
inline constexpr std::uint8_t kTableFdd = 6;
extern std::uint8_t TableImage;

// The most sectors and bytes of any geometry of the geometry table.
constexpr std::size_t MostTableSectors() {
  std::size_t most = 0;
  for (const GeometryRecord& g : GeometryTable) most = std::max<std::size_t>(most, std::size_t{g.TrackCount} * g.SectorsPerTrack);
  return most;
}
constexpr std::size_t MostDiskBytes() {
  std::size_t most = 0;
  for (const GeometryRecord& g : GeometryTable)
    most = std::max<std::size_t>(most, std::size_t{g.TrackCount} * g.SectorsPerTrack * g.SectorSize);
  return most;
}
inline constexpr std::size_t kTableSectors = MostTableSectors();
inline constexpr std::size_t kTableTracks = 164;  // track indexes a record may carry (cylinder x 2 + head)

// Records of one track that the forms read: a track of these geometries holds at most 36
// sectors, with room for more (repeated numbers, other sizes). The list of a disk's records
// has room for as many in every track.
inline constexpr std::uint32_t kMostTrackRecords = 64;
inline constexpr std::size_t kMostTableRecords = kTableTracks * kMostTrackRecords;

// The bytes of a sector by the size code N that a sector's identifier carries (128 << N);
// 0 for a code above 7, which no sector has.
constexpr std::uint32_t SectorSizeOfCode(std::uint8_t code) { return code > 7 ? 0 : 128u << code; }

// An entry of the table: 0 for a sector that the disk does not hold readable; a sector that
// holds one byte value throughout (IMD keeps such a sector as that byte alone) is kFillEntry
// with the byte in the low eight bits; any other entry is the offset of the sector's data in
// the source, which is below kFillEntry.
inline constexpr std::uint32_t kFillEntry = 0x80000000u;
extern std::array<std::uint32_t, kTableSectors> SectorTable;

// Bytes that the window holds, and so the most one look at the file may take.
inline constexpr std::uint32_t kTableWindow = 32 * 1024;

// Empties the table and makes the first `size` bytes of the open image file its source,
// mapped when `map` is set and the host can map it. True when mapped.
bool OpenTableSource(std::uint32_t size, bool map);

// Makes `bytes` the table's source instead of the file.
void UseMemorySource(std::span<const std::uint8_t> bytes);

// Entries from kDecodedEntry on (below kFillEntry) are offsets into a block of sectors that a
// form decoded, beside the file or the block of memory that lower entries point into: far
// enough above any file's offsets that no read takes bytes from both.
inline constexpr std::uint32_t kDecodedEntry = 0x40000000u;

// Makes `bytes` the source of the entries from kDecodedEntry on, until OpenTableSource.
void UseDecodedSource(std::span<const std::uint8_t> bytes);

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

// The media type of a layout of its own whose geometry has sectors of this size and count a
// track and holds `tracks` tracks (two cylinders past its own count included): of those that
// hold them all, the one of the fewest tracks; when none holds them all, the one of the most
// (its tracks are read, the others left). 0 when no such geometry has such tracks. The disks
// that only a parameter block describes are never picked by their tracks: BootMediaType.
std::uint8_t TableMediaType(std::uint32_t sectorSize, std::uint32_t sectors, std::uint32_t tracks);

// The bytes of a boot sector that BootMediaType reads: the parameter block up to its 32-bit
// sector count.
inline constexpr std::size_t kBootFieldBytes = 0x24;

// The media type of a disk that only its parameter block describes, from the first
// kBootFieldBytes of its boot sector (fewer: none) and the size and count of its boot track's
// sectors: the row whose sectors the block's total counts exactly, a single-sided row only
// when the block gives one head and the file stores nothing on head 1 (`headOne` false), so
// that a 160 KB disk is told from a 320 KB one, both 8 x 512. 0
// when no such row fits: the disk is one of the media of a layout of their own, or of none.
// The layout is checked afterwards as for a raw disk of that size.
std::uint8_t BootMediaType(std::span<const std::uint8_t> boot, std::uint32_t sectorSize, std::uint32_t sectors,
                           bool headOne);

// ---- Records gathered by a walk, placed once the geometry is known -------------------------

// What a record's data is: read well; read with a data error (used, and its track marked);
// not there at all (its track marked, the sector not stored).
inline constexpr std::uint8_t kRecordGood = 0;
inline constexpr std::uint8_t kRecordDataError = 1;
inline constexpr std::uint8_t kRecordNoData = 2;

// Forgets the records and the tracks seen.
void ClearRecords();

// A track that the file stores; `damaged` marks it X whatever its records.
void MarkTrackSeen(std::uint32_t track, bool damaged);

// One sector record of track `track` (cylinder x 2 + head) numbered `sector` (R) of `size`
// bytes, whose table entry is `entry` (an offset, or kFillEntry | byte). Marks the track seen.
// False when the list is full: the record is not kept, and its track is marked X.
bool AddRecord(std::uint32_t track, std::uint8_t sector, std::uint32_t size, std::uint32_t entry, std::uint8_t state);

// Takes the geometry from the records: the size of sector 1 of track 0 and the count of track
// 0's sector numbers, with the parameter block in sector 1 (BootMediaType) or else the number
// of tracks up to the last one seen; applies it (ImageGeometry),
// fills the table, the track map and ImageComplete. A record of another size, or one not
// readable, marks its track; of two records of one sector the first readable one
// is used; a record numbered past the track's sectors is not used. A single-sided disk's
// tracks are the even track indexes; records on the others are not read. 0 accepted; 1 refused (no
// boot sector, no geometry fits) after RejectImage.
std::uint8_t PlaceRecords();
