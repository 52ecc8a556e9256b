#include "image/d88.h"

#include <algorithm>

#include "common/bytes.h"
#include "image/placement.h"
#include "platform/dos.h"

namespace {

// Records past this many in a track are not read.
constexpr std::uint32_t kMostRecords = kMostTrackRecords;

// The first disk of the open file. Every read stays below DiskSize.
std::uint32_t DiskSize = 0;
std::uint32_t HeaderSize = 0;  // the first track's offset: 0x2A0 or 0x2B0
std::array<std::uint32_t, kD88TrackEntries> TrackOffsets{};
// Where each track's records have to end: at the next track in file order, or the disk's end.
// So the walks of different tracks never cover the same bytes, and a disk is read about once
// whatever its records claim.
std::array<std::uint32_t, kD88TrackEntries> TrackEnds{};
std::array<std::uint8_t, kD88TrackEntries> TrackWalked{};  // 1 for a track with records to walk

// The first non-zero entry of the track table, 0 when there is none.
std::uint32_t FirstTrackOffset(std::span<const std::uint8_t> lead) {
  for (std::size_t t = 0; t < kD88TrackEntries && kD88TrackTable + 4 * t + 4 <= lead.size(); ++t) {
    const std::uint32_t offset = Load32(lead, kD88TrackTable + 4 * t);
    if (offset != 0) return offset;
  }
  return 0;
}

// Asks the processor for the headers of the records of a mapped track, ahead of the walk, at
// the places they have when every record is the size of the first. Each header's place
// follows from the one before, so a walk that waited for each in turn would wait for every
// page of the disk in turn. A guess that is wrong costs nothing but the wasted fetch.
void PrefetchRecords(std::span<const std::uint8_t> mapped, std::uint32_t position, std::uint32_t stride,
                     std::uint32_t count, std::uint32_t end) {
  for (std::uint32_t k = 1; k < count && end - position > stride; ++k) {
    position += stride;
    __builtin_prefetch(mapped.data() + position);
  }
}

// Whether a track has records to walk: its offset is neither 0 nor the disk's end (which
// some writers put in unused entries), lies past the header, and is its own: the bytes at an
// offset that a track with a lower number has already belong to that one.
bool HasRecords(std::size_t track) { return TrackWalked[track] != 0; }

// Finds where each track's records have to end, and which tracks have records of their own.
void FindTrackEnds() {
  // Track numbers in the order of their offsets; of equal offsets the lowest number first.
  // Inserted one by one in track order: the tables of most files are in order already, and
  // each track then costs one comparison.
  std::array<std::uint8_t, kD88TrackEntries> order;
  for (std::size_t t = 0; t < kD88TrackEntries; ++t) {
    std::size_t at = t;
    for (; at > 0 && TrackOffsets[order[at - 1]] > TrackOffsets[t]; --at) order[at] = order[at - 1];
    order[at] = static_cast<std::uint8_t>(t);
  }
  std::uint32_t end = DiskSize;
  for (std::size_t i = kD88TrackEntries; i-- > 0;) {
    const std::size_t t = order[i];
    const std::uint32_t offset = TrackOffsets[t];
    const bool repeated = i > 0 && TrackOffsets[order[i - 1]] == offset;
    TrackEnds[t] = end;
    TrackWalked[t] = offset >= HeaderSize && offset < DiskSize && !repeated ? 1 : 0;
    if (!repeated && offset < end) end = offset;
  }
}

// What a record's controller status says of its data: read, with or without a deleted-data
// mark; read with a CRC error; never read (an ID CRC error, no address mark, no data mark).
RecordState StateOfStatus(std::uint8_t status) {
  if (status == kD88StatusGood || status == kD88StatusDeletedData) return RecordState::Good;
  return status == kD88StatusDataCrc ? RecordState::DataError : RecordState::NoData;
}

// Hands the records of a track to the placement in the order stored: as many as its first
// record says, at most kMostRecords; a record that runs past the track's end ends the walk.
void WalkTrack(std::size_t track) {
  const std::uint32_t end = TrackEnds[track];
  // A track that the mapping holds whole has its headers read where they lie; any other
  // through the table's source.
  const std::span<const std::uint8_t> mapped = DosMapping();
  const bool inPlace = mapped.size() >= end;
  std::uint32_t position = TrackOffsets[track];
  std::uint32_t count = kMostRecords;
  for (std::uint32_t n = 0; n < count && end - position >= kD88RecordHeader; ++n) {
    const std::span<const std::uint8_t> header =
        inPlace ? mapped.subspan(position, kD88RecordHeader) : TableBytes(position, kD88RecordHeader, true);
    if (header.empty()) break;
    if (n == 0) count = std::min<std::uint32_t>(Load16(header, kD88RecordCount), kMostRecords);
    if (count == 0) break;
    const std::uint16_t dataSize = Load16(header, kD88RecordDataSize);
    if (end - position - kD88RecordHeader < dataSize) break;
    if (n == 0 && inPlace) PrefetchRecords(mapped, position, kD88RecordHeader + dataSize, count, end);
    AddRecord(static_cast<std::uint32_t>(track), header[kD88RecordSector],
              RecordBytes(header[kD88RecordSizeCode], dataSize), position + kD88RecordHeader,
              StateOfStatus(header[kD88RecordStatus]));
    position += kD88RecordHeader + dataSize;
  }
}

// Hands every track's records to the placement. A track whose offset lies inside the disk but
// that has no records of its own is stored damaged.
void WalkTracks() {
  for (std::size_t t = 0; t < kD88TrackEntries; ++t) {
    const std::uint32_t offset = TrackOffsets[t];
    if (offset == 0 || offset >= DiskSize) continue;
    MarkTrackSeen(static_cast<std::uint32_t>(t), !HasRecords(t));
    if (HasRecords(t)) WalkTrack(t);
  }
}

}  // namespace

bool IsD88File(std::span<const std::uint8_t> lead, std::uint32_t fileSize) {
  if (lead.size() < kD88OldHeaderSize) return false;
  const std::uint32_t diskSize = Load32(lead, kD88DiskSize);
  if (diskSize < kD88OldHeaderSize || diskSize > fileSize) return false;
  const std::uint32_t first = FirstTrackOffset(lead);
  if (first != kD88OldHeaderSize && first != kD88HeaderSize) return false;
  if (lead.size() < first) return false;
  for (std::size_t at = kD88TrackTable; at < first; at += 4) {
    if (Load32(lead, at) > diskSize) return false;
  }
  return true;
}

namespace {

// The walk of the disk, read through the mapping when `map` is set and the host can map it.
Load LoadDisk(bool map) {
  const std::span<const std::uint8_t> lead = ImageLead();
  DiskSize = Load32(lead, kD88DiskSize);
  HeaderSize = FirstTrackOffset(lead);
  const std::size_t entries = (HeaderSize - kD88TrackTable) / 4;
  for (std::size_t t = 0; t < kD88TrackEntries; ++t)
    TrackOffsets[t] = t < entries ? Load32(lead, kD88TrackTable + 4 * t) : 0;
  FindTrackEnds();
  const bool mapped = OpenTableSource(DiskSize, map);
  ClearRecords();
  WalkTracks();
  // A file cut short, or not readable, under the mapping: the walk saw zeros for what was
  // lost, and runs again. The medium is what the boot track holds, under the media byte; a
  // disk that only its parameter block describes is told by the block.
  return PlaceWalkedRecords({.Mapped = mapped, .Walked = true, .D88Byte = lead[kD88MediaByte]}, LoadDisk);
}

}  // namespace

Load LoadD88Disk() { return LoadDisk(true); }
