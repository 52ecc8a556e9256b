#include "image/sector_table.h"

#include <algorithm>

#include "platform/dos.h"

namespace {

// The source: a block of memory when one is set, else the file's mapping when there is one,
// else the file read through the window (the bytes read last). The window is small enough to
// stay in the processor's first-level cache while a walk copies the whole file through it.
std::span<const std::uint8_t> Memory;
SectorDecoder Decoder = nullptr;
std::uint32_t SourceSize = 0;
std::array<std::uint8_t, kTableWindow> Window;
std::uint32_t WindowStart = 0;
std::uint32_t WindowLength = 0;

std::span<const std::uint8_t> DirectSource() { return !Memory.empty() ? Memory : DosMapping(); }

}  // namespace

bool OpenTableSource(std::uint32_t size, bool map) {
  ImageState.Table.fill(0);
  ImageState.TableErrors.reset();
  Memory = {};
  Decoder = nullptr;
  WindowStart = 0;
  WindowLength = 0;
  // Offsets at or above kFillEntry would read as filled sectors.
  SourceSize = std::min(size, kFillEntry - 1);
  return map && !DosMapFile(ImageHandle, SourceSize).empty();
}

void UseMemorySource(std::span<const std::uint8_t> bytes) {
  DosUnmapFile();
  Memory = bytes;
  SourceSize = std::min(static_cast<std::uint32_t>(bytes.size()), kDecodedEntry);
}

void UseSectorDecoder(SectorDecoder decoder) { Decoder = decoder; }

std::span<const std::uint8_t> TableBytes(std::uint32_t position, std::uint32_t length, bool readAhead) {
  if (Decoder != nullptr && position >= kDecodedEntry) {
    const std::uint32_t at = (position - kDecodedEntry) % kTableWindow;
    if (length > kTableWindow - at) return {};
    const std::span<const std::uint8_t> sector = Decoder((position - kDecodedEntry) / kTableWindow, at + length);
    if (sector.size() < at + length) return {};
    return sector.subspan(at, length);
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
  const std::uint32_t sectors = std::uint32_t{Image.Geometry.TrackCount} * Image.Geometry.SectorsPerTrack;
  if (first > sectors || count > sectors - first) return false;
  const auto range = std::span(ImageState.Table).subspan(first, count);
  return std::find(range.begin(), range.end(), 0u) == range.end();
}

bool ReadTableSectors(std::uint32_t first, std::span<std::uint8_t> buffer) {
  const std::uint32_t size = Image.Geometry.SectorSize;
  const auto count = static_cast<std::uint32_t>(buffer.size() / size);
  if (!TableSectorsStored(first, count)) return false;
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t entry = ImageState.Table[first + i];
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
      const std::uint32_t at = ImageState.Table[first + i + n];
      if (at & kFillEntry) break;
      if (std::max(high, at) - std::min(low, at) + size > kTableWindow) break;
      low = std::min(low, at);
      high = std::max(high, at);
    }
    const std::span<const std::uint8_t> bytes = TableBytes(low, high - low + size, false);
    if (bytes.empty()) return false;
    for (std::uint32_t k = 0; k < n; ++k) {
      const auto sector = bytes.subspan(ImageState.Table[first + i + k] - low, size);
      std::copy(sector.begin(), sector.end(), buffer.begin() + static_cast<std::ptrdiff_t>((i + k) * size));
    }
    i += n;
  }
  // Bytes lost under the mapping came as zeros: the read failed.
  return !TableSourceFailed();
}

