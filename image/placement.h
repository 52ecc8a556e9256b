// The placement of records: every record form (D88, NFD, IMD, TeleDisk, CopyQM, HFE, FDD)
// walks its file and hands each sector it finds to the placement, which decides the medium and
// its geometry from them and fills the sector table, the track map and Image.Complete. A new
// record form is one file that does the same:
//
//   OpenTableSource(size, map)                               the file, mapped or windowed,
//     then UseMemorySource(bytes) or UseSectorDecoder(f)     or a block the form expanded,
//                                                            and a decoder of the sectors it
//                                                            expands when read (entries
//                                                            LazyEntry(k), from kDecodedEntry)
//   ClearRecords()                                           before the walk
//   MarkTrackSeen(track, damaged)                            a track the file stores
//   AddRecord(track, sector, size, entry, state)             each sector record, in file order:
//       track   cylinder x 2 + head (a record past kTableTracks is not read)
//       sector  the identifier's sector number R
//       size    its bytes: RecordBytes of the size code N and the bytes its data holds, or
//               the size a form keeps without a code
//       entry   the data's offset in the source, or kFillEntry | byte for a sector that is
//               that byte throughout; ignored for a record without data
//       state   RecordState Good, DataError (read with a CRC error: used, track
//               marked) or NoData (never read: track marked, sector not stored)
//   PlaceRecords(d88Byte)                                    medium, geometry, table and
//                                                            track map out (d88Byte: a D88
//                                                            disk's media byte, else none)
//
// A form that walks its file through the mapping ends with PlaceWalkedRecords, which walks it
// again through the window when the mapping met the file cut short, refuses the image when
// the walk did, and else places the records.
//
// Owns the list of records and the tracks seen. Calls the geometry and the table below it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>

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

// The bytes of a record whose identifier carries size code N and whose data holds
// `dataBytes`: the code's size when the two agree; else 0, a size that no medium has, so that
// the record marks its track and is not read.
constexpr std::uint32_t RecordBytes(std::uint8_t code, std::uint32_t dataBytes) {
  return SectorSizeOfCode(code) == dataBytes ? dataBytes : 0;
}

// What a record's data is: read well; read with a data error (used, and its track marked);
// not there at all (its track marked, the sector not stored).
enum class RecordState : std::uint8_t { Good, DataError, NoData };

// Forgets the records and the tracks seen.
void ClearRecords();

// The placement's own list, written by AddRecord and MarkTrackSeen alone (inline: a walk hands
// over every sector of the disk one by one).
namespace placement_list {
struct SectorRecord {
  std::uint32_t Entry;
  std::uint16_t Size;
  std::uint8_t Track;
  std::uint8_t Sector;
  RecordState State;
};
inline constexpr std::size_t kNoRecord = kMostTableRecords;
extern std::array<SectorRecord, kMostTableRecords> Records;
extern std::size_t RecordCount;
// Per track: kTrackAbsent not stored; kTrackStored stored; kTrackDamaged stored and marked X
// whatever its records.
extern std::array<std::uint8_t, kTableTracks> TrackSeen;
// The boot track's sector numbers recorded, and the first readable record of its sector 1.
extern std::bitset<256> BootTrackSectors;
extern std::size_t BootRecord;
}  // namespace placement_list

// A track that the file stores; `damaged` marks it X whatever its records.
inline void MarkTrackSeen(std::uint32_t track, bool damaged) {
  if (track >= kTableTracks) return;
  std::uint8_t& seen = placement_list::TrackSeen[track];
  seen = std::max<std::uint8_t>(seen, damaged ? kTrackDamaged : kTrackStored);
}

// One sector record of track `track` (cylinder x 2 + head) numbered `sector` (R) of `size`
// bytes, whose table entry is `entry` (an offset, or kFillEntry | byte). Marks the track seen.
// False when the list is full: the record is not kept, and its track is marked X.
inline bool AddRecord(std::uint32_t track, std::uint8_t sector, std::uint32_t size, std::uint32_t entry,
                      RecordState state) {
  using namespace placement_list;
  if (track >= kTableTracks) return true;  // a track past every geometry: not read
  if (RecordCount == Records.size() || size > 0xFFFF) {
    MarkTrackSeen(track, true);
    return false;
  }
  MarkTrackSeen(track, false);
  if (track == 0) {
    BootTrackSectors.set(sector);
    if (sector == 1 && state != RecordState::NoData && BootRecord == kNoRecord) BootRecord = RecordCount;
  }
  Records[RecordCount++] = {entry, static_cast<std::uint16_t>(size), static_cast<std::uint8_t>(track), sector, state};
  return true;
}

// Takes the medium from the records: the size of sector 1 of track 0 and the count of track
// 0's sector numbers, with the parameter block in sector 1 (BootMediaType) or else the number
// of tracks up to the last one seen and, for a D88 disk, its media byte (TableMediaType);
// applies its geometry, fills the table, the track map and Image.Complete. A record of another
// size, or one not readable, marks its track; of two records of one sector the first readable
// one is used; a record numbered past the track's sectors is not used. A single-sided disk's
// tracks are the even track indexes; records on the others are not read.
// Refused (no boot sector, no medium fits) after RejectImage.
Load PlaceRecords(std::uint8_t d88Byte = kNoD88Byte);

// How a record form's walk of the open file went, through the source that
// OpenTableSource(size, map) made.
struct WalkEnd {
  bool Mapped;        // the source was the file's mapping (OpenTableSource's answer)
  bool Walked;        // the file is of its form: false refuses it
  bool Cut = false;   // the walk found the file now shorter than it took it
  std::span<const std::uint8_t> Decoded = {};  // the records' data, when the walk decoded it into memory
  std::uint8_t D88Byte = kNoD88Byte;           // for PlaceRecords
};

// The end of that walk. When a look into the mapping met the file cut short, or `end.Cut`,
// the mapping is let go and the walk runs again through the window as the file now stands:
// `walkAgain(false)`, the form's walk with no mapping. Else a walk that refused the file
// refuses the image (RejectImage); else the records are placed (PlaceRecords), their data
// read from `end.Decoded` in place of the file when it is set.
Load PlaceWalkedRecords(const WalkEnd& end, Load (*walkAgain)(bool map));
