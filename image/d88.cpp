#include "image/d88.h"

#include <algorithm>

#include "common/bytes.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/geometry.h"
#include "image/sector_table.h"
#include "platform/dos.h"

namespace {

// A 2D disk has at most 42 cylinders, 84 tracks: a disk under the 2D media byte that stores
// tracks beyond them is a 2DD disk that its writer labelled 2D.
constexpr std::size_t kMost2DTracks = 84;

// Records past this many in a track are not read.
constexpr std::uint32_t kMostRecords = kMostTrackRecords;

struct MediaRow {
  std::uint8_t MediaByte;
  std::uint16_t SectorSize;
  std::uint8_t Sectors;  // per track
  std::uint8_t Type;
};

constexpr std::array<MediaRow, 7> kMediaRows = {{
    {0x20, 1024, 8, Media2HD8},
    {0x20, 512, 15, Media2HD15},
    {0x20, 512, 18, Media2HD144},
    {0x10, 512, 8, Media2DD640},
    {0x10, 512, 9, Media2DD720},
    {0x00, 512, 8, Media2D320},
    {0x00, 512, 9, Media2D360},
}};

// One sector record of a track, as stored.
struct Record {
  std::uint32_t Data;  // file offset of its data
  std::uint16_t DataSize;
  std::uint16_t Count;  // the records its track holds, by its own header
  std::uint8_t Sector;
  std::uint8_t SizeCode;
  std::uint8_t Status;
};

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
void PrefetchRecords(std::uint32_t position, std::uint32_t stride, std::uint32_t count, std::uint32_t end) {
  const std::span<const std::uint8_t> mapped = DosMapping();
  if (mapped.size() < end) return;
  for (std::uint32_t k = 1; k < count && end - position > stride; ++k) {
    position += stride;
    __builtin_prefetch(mapped.data() + position);
  }
}

// The records of a track in the order stored: as many as its first record says, at most
// kMostRecords; a record that runs past the track's end ends the walk.
std::uint32_t TrackRecords(std::size_t track, std::array<Record, kMostRecords>& records) {
  const std::uint32_t end = TrackEnds[track];
  std::uint32_t position = TrackOffsets[track];
  std::uint32_t count = kMostRecords;
  std::uint32_t n = 0;
  while (n < count && end - position >= kD88RecordHeader) {
    const std::span<const std::uint8_t> header = TableBytes(position, kD88RecordHeader, true);
    if (header.empty()) break;
    const std::uint16_t trackCount = Load16(header, kD88RecordCount);
    if (n == 0) count = std::min<std::uint32_t>(trackCount, kMostRecords);
    if (count == 0) break;
    const std::uint16_t dataSize = Load16(header, kD88RecordDataSize);
    if (end - position - kD88RecordHeader < dataSize) break;
    if (n == 0) PrefetchRecords(position, kD88RecordHeader + dataSize, count, end);
    records[n++] = {position + kD88RecordHeader, dataSize, trackCount, header[kD88RecordSector],
                    header[kD88RecordSizeCode], header[kD88RecordStatus]};
    position += kD88RecordHeader + dataSize;
  }
  return n;
}

// Whether a track has records to walk: its offset is neither 0 nor the disk's end (which
// some writers put in unused entries), lies past the header, and is its own: the bytes at an
// offset that a track with a lower number has already belong to that one.
bool HasRecords(std::size_t track) { return TrackWalked[track] != 0; }

// Finds where each track's records have to end, and which tracks have records of their own.
void FindTrackEnds() {
  // Track numbers in the order of their offsets; of equal offsets the lowest number first.
  std::array<std::uint8_t, kD88TrackEntries> order;
  for (std::size_t t = 0; t < kD88TrackEntries; ++t) order[t] = static_cast<std::uint8_t>(t);
  std::sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) {
    return TrackOffsets[a] != TrackOffsets[b] ? TrackOffsets[a] < TrackOffsets[b] : a < b;
  });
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

// The record of the boot sector (sector 1 of track 0); false when the disk has none.
bool FindBootRecord(Record& boot) {
  if (!HasRecords(0)) return false;
  std::array<Record, kMostRecords> records;
  const std::uint32_t n = TrackRecords(0, records);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (records[i].Sector == 1) {
      boot = records[i];
      return true;
    }
  }
  return false;
}

bool StoresHeadOne() {
  for (std::size_t t = 1; t < kD88TrackEntries; t += 2) {
    if (HasRecords(t)) return true;
  }
  return false;
}

bool StoresTracksPast2D() {
  for (std::size_t t = kMost2DTracks; t < kD88TrackEntries; ++t) {
    if (HasRecords(t)) return true;
  }
  return false;
}

// Enters the readable sectors of a track into the table and returns its track map flag;
// `whole` tells that it holds every sector of the geometry. A record of another size is
// damage and is not used; a sector with a data CRC error is used as read, and marks its
// track; one with any other error status has no data and marks its track. Of two records
// of the same sector, the first one readable is used.
// `entry` is the track's entry of the track table: the track itself, or on a single-sided
// disk twice its number (head 0 of its cylinder).
std::uint8_t WalkTrack(std::size_t track, std::size_t entry, bool& whole) {
  const GeometryRecord& g = ImageGeometry;
  whole = false;
  const std::uint32_t offset = TrackOffsets[entry];
  if (offset == 0 || offset >= DiskSize) return kTrackAbsent;
  if (!HasRecords(entry)) return kTrackDamaged;

  std::array<Record, kMostRecords> records;
  const std::uint32_t n = TrackRecords(entry, records);
  const std::size_t base = track * g.SectorsPerTrack;
  bool damaged = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Record& r = records[i];
    const bool rightSize = SectorSizeOfCode(r.SizeCode) == g.SectorSize && r.DataSize == g.SectorSize;
    if (!rightSize) {
      damaged = true;
      continue;
    }
    if (r.Sector == 0 || r.Sector > g.SectorsPerTrack) continue;  // a sector the geometry has no place for
    if (r.Status == kD88StatusDataCrc) {
      damaged = true;
    } else if (r.Status != kD88StatusGood && r.Status != kD88StatusDeletedData) {
      damaged = true;
      continue;
    }
    std::uint32_t& slot = SectorTable[base + r.Sector - 1];
    if (slot != 0) continue;
    slot = r.Data;
    SectorErrors[base + r.Sector - 1] = r.Status == kD88StatusDataCrc;
  }
  whole = TableSectorsStored(static_cast<std::uint32_t>(base), g.SectorsPerTrack);
  return whole && !damaged ? kTrackStored : kTrackDamaged;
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

std::uint8_t D88MediaType(std::uint8_t mediaByte, std::uint32_t sectorSize, std::uint32_t sectors, bool past2D) {
  for (const MediaRow& row : kMediaRows) {
    if (row.MediaByte != mediaByte || row.SectorSize != sectorSize || row.Sectors != sectors) continue;
    if (past2D && row.Type == Media2D320) return Media2DD640;
    if (past2D && row.Type == Media2D360) return Media2DD720;
    return row.Type;
  }
  return 0;
}

namespace {

// The walk of the disk, read through the mapping when `map` is set and the host can map it.
std::uint8_t LoadDisk(bool map) {
  const std::span<const std::uint8_t> lead = ImageLead();
  DiskSize = Load32(lead, kD88DiskSize);
  HeaderSize = FirstTrackOffset(lead);
  const std::size_t entries = (HeaderSize - kD88TrackTable) / 4;
  for (std::size_t t = 0; t < kD88TrackEntries; ++t)
    TrackOffsets[t] = t < entries ? Load32(lead, kD88TrackTable + 4 * t) : 0;
  FindTrackEnds();
  const bool mapped = OpenTableSource(DiskSize, map);

  // The geometry is what the boot track holds, not the media byte alone; a disk that only
  // its parameter block describes is told by the block.
  Record boot{};
  std::uint8_t type = 0;
  const std::uint32_t size = FindBootRecord(boot) ? SectorSizeOfCode(boot.SizeCode) : 0;
  if (size != 0) {
    if (boot.DataSize >= kBootFieldBytes)
      type = BootMediaType(TableBytes(boot.Data, kBootFieldBytes, false), size, boot.Count, StoresHeadOne());
    if (type == 0) type = D88MediaType(lead[kD88MediaByte], size, boot.Count, StoresTracksPast2D());
  }
  if (type != 0) {
    ImageHeader.MediaType = type;
    ImageHeader.TrackMap.fill(kTrackStored);
    if (ApplyMediaGeometry()) return 1;
    ImageComplete = 1;
    const std::size_t step = IsSingleSided(type) ? 2 : 1;
    for (std::size_t t = 0; t < ImageGeometry.TrackCount; ++t) {
      bool whole = false;
      ImageHeader.TrackMap[t] = WalkTrack(t, t * step, whole);
      if (!whole) ImageComplete = 0;
    }
  }
  // The file was cut short, or could not be read, under the mapping: the walk saw zeros for
  // what was lost. Read the disk again as the file now stands.
  if (DropFailedMapping(mapped)) return LoadDisk(false);
  if (type == 0) {
    RejectImage();
    return 1;
  }
  return 0;
}

}  // namespace

std::uint8_t LoadD88Disk() { return LoadDisk(true); }
