// The placement of records: every record form (D88, NFD, IMD, TeleDisk, CopyQM) walks its
// file and hands each sector it finds to the placement, which decides the medium and its
// geometry from them and fills the sector table, the track map and Image.Complete. A new
// record form is one file that does the same:
//
//   OpenTableSource(size, map)  or UseMemorySource(bytes)    where the entries point
//   ClearRecords()                                           before the walk
//   MarkTrackSeen(track, damaged)                            a track the file stores
//   AddRecord(track, sector, size, entry, state)             each sector record, in file order:
//       track   cylinder x 2 + head (a record past kTableTracks is not read)
//       sector  the identifier's sector number R
//       size    its bytes (SectorSizeOfCode of the size code N; 0 for a record whose data
//               does not have the size its code says: it marks its track)
//       entry   the data's offset in the source, or kFillEntry | byte for a sector that is
//               that byte throughout; ignored for a record without data
//       state   kRecordGood, kRecordDataError (read with a CRC error: used, track marked) or
//               kRecordNoData (never read: track marked, sector not stored)
//   PlaceRecords(d88Byte)                                    geometry and table out
//
// Owns the list of records and the tracks seen. Calls the geometry and the table below it.
#pragma once

#include <cstdint>

#include "image/geometry.h"
#include "image/sector_table.h"

// Track indexes a record may carry (cylinder x 2 + head).
inline constexpr std::size_t kTableTracks = 164;

// Records of one track that the forms read: a track of these media holds at most 36 sectors,
// with room for more (repeated numbers, other sizes). The list of a disk's records has room
// for as many in every track.
inline constexpr std::uint32_t kMostTrackRecords = 64;
inline constexpr std::size_t kMostTableRecords = kTableTracks * kMostTrackRecords;

// The bytes of a sector by the size code N that a sector's identifier carries (128 << N);
// 0 for a code above 7, which no sector has.
constexpr std::uint32_t SectorSizeOfCode(std::uint8_t code) { return code > 7 ? 0 : 128u << code; }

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

// Takes the medium from the records: the size of sector 1 of track 0 and the count of track
// 0's sector numbers, with the parameter block in sector 1 (BootMediaType) or else the number
// of tracks up to the last one seen and, for a D88 disk, its media byte (TableMediaType);
// applies its geometry, fills the table, the track map and Image.Complete. A record of another
// size, or one not readable, marks its track; of two records of one sector the first readable
// one is used; a record numbered past the track's sectors is not used. A single-sided disk's
// tracks are the even track indexes; records on the others are not read. 0 accepted; 1
// refused (no boot sector, no medium fits) after RejectImage.
std::uint8_t PlaceRecords(std::uint8_t d88Byte = kNoD88Byte);
