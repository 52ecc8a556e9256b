#include "image/imd.h"

#include <algorithm>

#include "common/bytes.h"
#include "image/placement.h"

namespace {

// The position after the header's end mark; 0 when the file has none.
std::uint32_t AfterHeader() {
  for (std::uint32_t at = 0; at < Image.FileSize;) {
    const std::uint32_t length = std::min<std::uint32_t>(kTableWindow, Image.FileSize - at);
    const auto bytes = TableBytes(at, length, true);
    if (bytes.empty()) return 0;
    const auto end = std::find(bytes.begin(), bytes.end(), kImdHeaderEnd);
    if (end != bytes.end()) return at + static_cast<std::uint32_t>(end - bytes.begin()) + 1;
    at += length;
  }
  return 0;
}

enum class Walk : std::uint8_t { Done, CutShort, Refused };

// Walks one track from `at`, moving it past the track. Refused for bytes that IMD has not.
Walk WalkTrack(std::uint32_t& at) {
  const auto head = TableBytes(at, kImdTrackHead, true);
  if (head.empty()) return Walk::CutShort;
  const std::uint8_t mode = head[0];
  const std::uint8_t flags = head[2];
  const std::uint32_t count = head[3];
  const std::uint8_t sizeCode = head[4];
  if (mode > kImdMostMode || (flags & ~(kImdCylinderMap | kImdHeadMap | 1)) != 0 ||
      (sizeCode > kImdMostSizeCode && sizeCode != kImdSizeTable))
    return Walk::Refused;
  const std::uint32_t track = std::uint32_t{head[1]} * 2 + (flags & 1);
  at += kImdTrackHead;

  // The numbering map, the cylinder and head maps, the table of sizes.
  const std::uint32_t mapsBefore = count * (1 + ((flags & kImdCylinderMap) ? 1 : 0) + ((flags & kImdHeadMap) ? 1 : 0));
  const std::uint32_t mapsLength = mapsBefore + (sizeCode == kImdSizeTable ? 2 * count : 0);
  const auto maps = TableBytes(at, mapsLength, true);
  if (maps.size() != mapsLength) {
    MarkTrackSeen(track, true);
    return Walk::CutShort;
  }
  // The maps are read again below through the window, which the data records may move on.
  std::array<std::uint8_t, 255> numbers;
  std::array<std::uint16_t, 255> sizes;
  for (std::uint32_t k = 0; k < count; ++k) {
    numbers[k] = maps[k];
    sizes[k] = sizeCode == kImdSizeTable ? Load16(maps, mapsBefore + 2 * k) : static_cast<std::uint16_t>(SectorSizeOfCode(sizeCode));
  }
  at += mapsLength;
  MarkTrackSeen(track, false);

  for (std::uint32_t k = 0; k < count; ++k) {
    const auto type = TableBytes(at, 1, true);
    if (type.empty()) {
      MarkTrackSeen(track, true);
      return Walk::CutShort;
    }
    const std::uint8_t kind = type[0];
    if (kind > kImdMostType) return Walk::Refused;
    ++at;
    if (kind == 0) {
      AddRecord(track, numbers[k], sizes[k], 0, RecordState::NoData);
      continue;
    }
    const RecordState state = kind >= 5 ? RecordState::DataError : RecordState::Good;
    if (kind % 2 == 0) {
      // The sector is this byte throughout.
      const auto fill = TableBytes(at, 1, true);
      if (fill.empty()) {
        MarkTrackSeen(track, true);
        return Walk::CutShort;
      }
      AddRecord(track, numbers[k], sizes[k], kFillEntry | fill[0], state);
      ++at;
    } else {
      if (Image.FileSize - at < sizes[k] || at >= kFillEntry) {  // offsets stay below the fill mark
        MarkTrackSeen(track, true);
        return Walk::CutShort;
      }
      AddRecord(track, numbers[k], sizes[k], at, state);
      at += sizes[k];
    }
  }
  return Walk::Done;
}

Load LoadDisk(bool map) {
  const bool mapped = OpenTableSource(Image.FileSize, map);
  ClearRecords();
  std::uint32_t at = AfterHeader();
  Walk walk = at == 0 ? Walk::Refused : Walk::Done;
  while (walk == Walk::Done && at < Image.FileSize) walk = WalkTrack(at);
  return PlaceWalkedRecords({.Mapped = mapped, .Walked = walk != Walk::Refused}, LoadDisk);
}

}  // namespace

Load LoadImdDisk() { return LoadDisk(true); }
