#include "image/placement.h"

#include <algorithm>
#include <array>
#include <bitset>

namespace placement_list {
std::array<SectorRecord, kMostTableRecords> Records;
std::size_t RecordCount = 0;
std::array<std::uint8_t, kTableTracks> TrackSeen{};
std::bitset<256> BootTrackSectors;
std::size_t BootRecord = kNoRecord;
}  // namespace placement_list

using namespace placement_list;

namespace {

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

void ClearRecords() {
  RecordCount = 0;
  TrackSeen.fill(kTrackAbsent);
  BootTrackSectors.reset();
  BootRecord = kNoRecord;
}

Load PlaceRecords(std::uint8_t d88Byte) {
  // The geometry: the size of the boot sector's record and the records of its track.
  // The sectors of the boot track are counted by number, so that a sector recorded twice
  // counts once.
  const SectorRecord* boot = BootRecord != kNoRecord ? &Records[BootRecord] : nullptr;
  const auto bootTrackRecords = static_cast<std::uint32_t>(BootTrackSectors.count());
  std::uint32_t tracks = 0;
  bool headOne = false;
  for (std::size_t t = 0; t < kTableTracks; ++t) {
    if (TrackSeen[t] != kTrackAbsent) tracks = static_cast<std::uint32_t>(t + 1);
    if (TrackSeen[t] != kTrackAbsent && t % 2 == 1) headOne = true;
  }
  std::uint8_t type = 0;
  if (boot != nullptr) {
    type = BootMediaType(BootFields(*boot), boot->Size, bootTrackRecords, headOne);
    if (type == 0) type = TableMediaType(boot->Size, bootTrackRecords, tracks, d88Byte);
  }
  if (type == 0) return RejectImage();
  UseMediumGeometry(type);
  ImageState.TrackMap.fill(kTrackStored);

  const GeometryRecord& g = Image.Geometry;
  // The track index of the file system's track t is t x step: step - 1 is the shift.
  const std::uint32_t step = Medium(type).SingleSided ? 2 : 1;
  const std::uint32_t shift = step - 1;
  std::array<std::uint8_t, kTableTracks> damaged{};
  for (std::size_t i = 0; i < RecordCount; ++i) {
    const SectorRecord& r = Records[i];
    const std::uint32_t track = std::uint32_t{r.Track} >> shift;
    if ((r.Track & shift) != 0 || track >= g.TrackCount) continue;
    if (r.Size != g.SectorSize || r.State == RecordState::NoData) {
      damaged[track] = 1;
      continue;
    }
    if (r.Sector == 0 || r.Sector > g.SectorsPerTrack) continue;  // a sector the geometry has no place for
    if (r.State == RecordState::DataError) damaged[track] = 1;
    const std::size_t index = std::size_t{track} * g.SectorsPerTrack + r.Sector - 1;
    std::uint32_t& slot = ImageState.Table[index];
    if (slot != 0) continue;
    slot = r.Entry;
    ImageState.TableErrors[index] = r.State == RecordState::DataError;
  }
  ImageState.Complete = 1;
  for (std::size_t t = 0; t < g.TrackCount; ++t) {
    const bool whole = TableSectorsStored(static_cast<std::uint32_t>(t * g.SectorsPerTrack), g.SectorsPerTrack);
    if (!whole) ImageState.Complete = 0;
    const std::uint8_t seen = TrackSeen[t * step];
    ImageState.TrackMap[t] = seen == kTrackAbsent                           ? kTrackAbsent
                             : whole && !damaged[t] && seen == kTrackStored ? kTrackStored
                                                                            : kTrackDamaged;
  }
  return Load::Loaded;
}

Load PlaceWalkedRecords(const WalkEnd& end, Load (*walkAgain)(bool map)) {
  if (DropFailedMapping(end.Mapped, end.Cut)) return walkAgain(false);
  if (!end.Walked) return RejectImage();
  if (!end.Decoded.empty()) UseMemorySource(end.Decoded);
  return PlaceRecords(end.D88Byte);
}
