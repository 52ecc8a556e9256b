#include "image/sector_table.h"

#include <algorithm>
#include <bitset>

#include "common/bytes.h"
#include "image/bpb_layout.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "platform/dos.h"

std::uint8_t TableImage = kTableNone;
std::array<std::uint32_t, kTableSectors> SectorTable{};

namespace {

// The source: a block of memory when one is set, else the file's mapping when there is one,
// else the file read through the window (the bytes read last). The window is small enough to
// stay in the processor's first-level cache while a walk copies the whole file through it.
std::span<const std::uint8_t> Memory;
std::span<const std::uint8_t> Decoded;
std::uint32_t SourceSize = 0;
std::array<std::uint8_t, kTableWindow> Window;
std::uint32_t WindowStart = 0;
std::uint32_t WindowLength = 0;

std::span<const std::uint8_t> DirectSource() { return !Memory.empty() ? Memory : DosMapping(); }

struct SectorRecord {
  std::uint32_t Entry;
  std::uint16_t Size;
  std::uint8_t Track;
  std::uint8_t Sector;
  std::uint8_t State;
};

// Tracks past a geometry's count that a disk of it may still carry: two cylinders.
constexpr std::uint32_t kSpareTracks = 4;

std::array<SectorRecord, kMostTableRecords> Records;
std::size_t RecordCount = 0;
// Per track: kTrackAbsent not stored; kTrackStored stored; kTrackDamaged stored and marked X
// whatever its records.
std::array<std::uint8_t, kTableTracks> TrackSeen{};

// The first bytes of a boot sector's record, for BootMediaType: empty when the source does
// not hold them.
std::array<std::uint8_t, kBootFieldBytes> FilledBoot;
std::span<const std::uint8_t> BootFields(const SectorRecord& boot) {
  if (boot.Size < kBootFieldBytes) return {};
  if (boot.Entry & kFillEntry) {
    FilledBoot.fill(static_cast<std::uint8_t>(boot.Entry));
    return FilledBoot;
  }
  return TableBytes(boot.Entry, kBootFieldBytes, false);
}

}  // namespace

bool OpenTableSource(std::uint32_t size, bool map) {
  SectorTable.fill(0);
  Memory = {};
  Decoded = {};
  WindowStart = 0;
  WindowLength = 0;
  // Offsets at or above kFillEntry would read as filled sectors.
  SourceSize = std::min(size, kFillEntry - 1);
  return map && !DosMapFile(ImageHandle, SourceSize).empty();
}

void UseMemorySource(std::span<const std::uint8_t> bytes) {
  Memory = bytes;
  SourceSize = std::min(static_cast<std::uint32_t>(bytes.size()), kDecodedEntry);
}

void UseDecodedSource(std::span<const std::uint8_t> bytes) { Decoded = bytes; }

std::span<const std::uint8_t> TableBytes(std::uint32_t position, std::uint32_t length, bool readAhead) {
  if (!Decoded.empty() && position >= kDecodedEntry) {
    const std::uint32_t at = position - kDecodedEntry;
    if (at > Decoded.size() || length > Decoded.size() - at) return {};
    return Decoded.subspan(at, length);
  }
  if (position > SourceSize || length > SourceSize - position) return {};
  if (const std::span<const std::uint8_t> direct = DirectSource(); !direct.empty()) {
    if (position > direct.size() || length > direct.size() - position) return {};
    return direct.subspan(position, length);
  }
  const std::span<const std::uint8_t> window(Window);
  if (position >= WindowStart && position - WindowStart <= WindowLength &&
      length <= WindowLength - (position - WindowStart)) {
    return window.subspan(position - WindowStart, length);
  }
  const std::uint32_t want = readAhead ? std::min<std::uint32_t>(kTableWindow, SourceSize - position) : length;
  const std::int32_t got = DosReadAt(ImageHandle, position, std::span(Window).first(want));
  WindowStart = position;
  WindowLength = got > 0 ? static_cast<std::uint32_t>(got) : 0;
  if (WindowLength < length) return {};
  return window.first(length);
}

bool TableSourceFailed() { return Memory.empty() && !DosMapping().empty() && DosMappedReadFailed(); }

bool DropFailedMapping(bool mapped, bool cut) {
  if (!mapped || (!cut && !TableSourceFailed())) return false;
  DosUnmapFile();
  return true;
}

bool TableSectorsStored(std::uint32_t first, std::uint32_t count) {
  const std::uint32_t sectors = std::uint32_t{ImageGeometry.TrackCount} * ImageGeometry.SectorsPerTrack;
  if (first > sectors || count > sectors - first) return false;
  const auto range = std::span(SectorTable).subspan(first, count);
  return std::find(range.begin(), range.end(), 0u) == range.end();
}

bool ReadTableSectors(std::uint32_t first, std::span<std::uint8_t> buffer) {
  const std::uint32_t size = ImageGeometry.SectorSize;
  const auto count = static_cast<std::uint32_t>(buffer.size() / size);
  if (!TableSectorsStored(first, count)) return false;
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t entry = SectorTable[first + i];
    if (entry & kFillEntry) {
      std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(i * size), size, static_cast<std::uint8_t>(entry));
      ++i;
      continue;
    }
    // Sectors whose data lie within one window's reach of each other (in a track, in any
    // order) come in one read.
    std::uint32_t low = entry;
    std::uint32_t high = low;
    std::uint32_t n = 1;
    for (; i + n < count; ++n) {
      const std::uint32_t at = SectorTable[first + i + n];
      if (at & kFillEntry) break;
      if (std::max(high, at) - std::min(low, at) + size > kTableWindow) break;
      low = std::min(low, at);
      high = std::max(high, at);
    }
    const std::span<const std::uint8_t> bytes = TableBytes(low, high - low + size, false);
    if (bytes.empty()) return false;
    for (std::uint32_t k = 0; k < n; ++k) {
      const auto sector = bytes.subspan(SectorTable[first + i + k] - low, size);
      std::copy(sector.begin(), sector.end(), buffer.begin() + static_cast<std::ptrdiff_t>((i + k) * size));
    }
    i += n;
  }
  // Bytes lost under the mapping came as zeros: the read failed.
  return !TableSourceFailed();
}

std::uint8_t TableMediaType(std::uint32_t sectorSize, std::uint32_t sectors, std::uint32_t tracks) {
  std::uint8_t fewest = 0;
  std::uint8_t most = 0;
  for (std::size_t type = 1; type < GeometryTable.size(); ++type) {
    const GeometryRecord& g = GeometryTable[type];
    if (g.LayoutFromBoot || g.SectorSize != sectorSize || g.SectorsPerTrack != sectors) continue;
    const auto t = static_cast<std::uint8_t>(type);
    // Disks often carry a cylinder or two past their media's count: those are not read.
    const bool holds = std::uint32_t{g.TrackCount} + kSpareTracks >= tracks;
    if (holds && (fewest == 0 || g.TrackCount < GeometryTable[fewest].TrackCount)) fewest = t;
    if (most == 0 || g.TrackCount > GeometryTable[most].TrackCount) most = t;
  }
  return fewest != 0 ? fewest : most;
}

std::uint8_t BootMediaType(std::span<const std::uint8_t> boot, std::uint32_t sectorSize, std::uint32_t sectors,
                           bool headOne) {
  if (boot.size() < kBootFieldBytes) return 0;
  const std::uint32_t total16 = Load16(boot, kBpbTotalSectors);
  const std::uint32_t total = total16 != 0 ? total16 : Load32(boot, kBpbTotalSectors32);
  const bool oneHead = Load16(boot, kBpbHeads) == 1 && !headOne;
  for (std::size_t type = 1; type < GeometryTable.size(); ++type) {
    const GeometryRecord& g = GeometryTable[type];
    if (!g.LayoutFromBoot || g.SectorSize != sectorSize || g.SectorsPerTrack != sectors) continue;
    const auto t = static_cast<std::uint8_t>(type);
    if (total == std::uint32_t{g.TrackCount} * g.SectorsPerTrack && (!IsSingleSided(t) || oneHead)) return t;
  }
  return 0;
}

void ClearRecords() {
  RecordCount = 0;
  TrackSeen.fill(kTrackAbsent);
}

void MarkTrackSeen(std::uint32_t track, bool damaged) {
  if (track >= kTableTracks) return;
  TrackSeen[track] = std::max<std::uint8_t>(TrackSeen[track], damaged ? kTrackDamaged : kTrackStored);
}

bool AddRecord(std::uint32_t track, std::uint8_t sector, std::uint32_t size, std::uint32_t entry, std::uint8_t state) {
  if (track >= kTableTracks) return true;  // a track past every geometry: not read
  if (RecordCount == Records.size() || size > 0xFFFF) {
    MarkTrackSeen(track, true);
    return false;
  }
  MarkTrackSeen(track, false);
  Records[RecordCount++] = {entry, static_cast<std::uint16_t>(size), static_cast<std::uint8_t>(track), sector, state};
  return true;
}

std::uint8_t PlaceRecords() {
  // The geometry: the size of the boot sector's record and the records of its track.
  // The sectors of the boot track are counted by number, so that a sector recorded twice
  // counts once.
  const SectorRecord* boot = nullptr;
  std::bitset<256> bootTrackSectors;
  std::uint32_t tracks = 0;
  bool headOne = false;
  for (std::size_t i = 0; i < RecordCount; ++i) {
    const SectorRecord& r = Records[i];
    if (r.Track != 0) continue;
    bootTrackSectors.set(r.Sector);
    if (r.Sector == 1 && r.State != kRecordNoData && boot == nullptr) boot = &r;
  }
  const auto bootTrackRecords = static_cast<std::uint32_t>(bootTrackSectors.count());
  for (std::size_t t = 0; t < kTableTracks; ++t) {
    if (TrackSeen[t] != kTrackAbsent) tracks = static_cast<std::uint32_t>(t + 1);
    if (TrackSeen[t] != kTrackAbsent && t % 2 == 1) headOne = true;
  }
  std::uint8_t type = 0;
  if (boot != nullptr) {
    type = BootMediaType(BootFields(*boot), boot->Size, bootTrackRecords, headOne);
    if (type == 0) type = TableMediaType(boot->Size, bootTrackRecords, tracks);
  }
  if (type == 0) {
    RejectImage();
    return 1;
  }
  ImageHeader.MediaType = type;
  ImageHeader.TrackMap.fill(kTrackStored);
  if (ApplyMediaGeometry()) return 1;

  const GeometryRecord& g = ImageGeometry;
  // The track index of the file system's track t is t x step.
  const std::uint32_t step = IsSingleSided(type) ? 2 : 1;
  std::array<std::uint8_t, kTableTracks> damaged{};
  for (std::size_t i = 0; i < RecordCount; ++i) {
    const SectorRecord& r = Records[i];
    const std::uint32_t track = r.Track / step;
    if (r.Track % step != 0 || track >= g.TrackCount) continue;
    if (r.Size != g.SectorSize || r.State == kRecordNoData) {
      damaged[track] = 1;
      continue;
    }
    if (r.Sector == 0 || r.Sector > g.SectorsPerTrack) continue;  // a sector the geometry has no place for
    if (r.State == kRecordDataError) damaged[track] = 1;
    std::uint32_t& slot = SectorTable[std::size_t{track} * g.SectorsPerTrack + r.Sector - 1];
    if (slot == 0) slot = r.Entry;
  }
  ImageComplete = 1;
  for (std::size_t t = 0; t < g.TrackCount; ++t) {
    const bool whole = TableSectorsStored(static_cast<std::uint32_t>(t * g.SectorsPerTrack), g.SectorsPerTrack);
    if (!whole) ImageComplete = 0;
    const std::uint8_t seen = TrackSeen[t * step];
    ImageHeader.TrackMap[t] = seen == kTrackAbsent                           ? kTrackAbsent
                              : whole && !damaged[t] && seen == kTrackStored ? kTrackStored
                                                                             : kTrackDamaged;
  }
  return 0;
}
