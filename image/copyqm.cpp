#include "image/copyqm.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "image/placement.h"
#include "image/unpack_buffer.h"

namespace {

// The check's tables, eight bytes at a time: Tables[k][b] is the check of byte b followed by
// k bytes of 0. The first table repeats its 64 entries, as CopyQM's index keeps six bits.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b & 0x3F;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    tables[0][b] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t last = tables[k - 1][b];
      tables[k][b] = (last >> 8) ^ tables[0][last & 0xFF];
    }
  }
  return tables;
}
constexpr auto CrcTables = MakeCrcTables();

std::uint8_t Refuse() {
  RejectImage();
  return 1;
}

// The disk's place in the block: an entry of 0 is no sector, so the first sector is not at 0.
constexpr std::uint32_t kDiskAt = 64;

// Expands the stream from `at` to the end of the file into `disk`: the bytes expanded, or
// kRefused for a stream that is damaged or expands past `disk`.
constexpr std::uint32_t kRefused = 0xFFFFFFFFu;
std::uint32_t Expand(std::uint32_t at, std::span<std::uint8_t> disk) {
  std::uint32_t out = 0;
  while (at < Image.FileSize) {
    const auto countBytes = TableBytes(at, 2, true);
    if (countBytes.empty()) return kRefused;
    const auto count = static_cast<std::int16_t>(Load16(countBytes, 0));
    at += 2;
    if (count == 0) return kRefused;
    if (count > 0) {
      const auto n = static_cast<std::uint32_t>(count);
      const auto bytes = TableBytes(at, n, true);
      if (bytes.empty() || disk.size() - out < n) return kRefused;
      std::copy(bytes.begin(), bytes.end(), disk.begin() + out);
      at += n;
      out += n;
      continue;
    }
    const auto n = static_cast<std::uint32_t>(-std::int32_t{count});
    const auto fill = TableBytes(at, 1, true);
    if (fill.empty() || disk.size() - out < n) return kRefused;
    std::fill_n(disk.begin() + out, n, fill[0]);
    at += 1;
    out += n;
  }
  return out;
}

}  // namespace

std::uint32_t CopyQmCrc(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  std::size_t i = 0;
  for (; bytes.size() - i >= 8; i += 8) {
    const std::uint32_t low = crc ^ Load32(bytes, i);
    const std::uint32_t high = Load32(bytes, i + 4);
    crc = CrcTables[7][low & 0xFF] ^ CrcTables[6][(low >> 8) & 0xFF] ^ CrcTables[5][(low >> 16) & 0xFF] ^
          CrcTables[4][low >> 24] ^ CrcTables[3][high & 0xFF] ^ CrcTables[2][(high >> 8) & 0xFF] ^
          CrcTables[1][(high >> 16) & 0xFF] ^ CrcTables[0][high >> 24];
  }
  for (; i < bytes.size(); ++i) crc = CrcTables[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint8_t LoadCopyQmDisk() {
  OpenTableSource(Image.FileSize, false);
  ClearRecords();
  const auto bytes = TableBytes(0, kCopyQmHeaderSize, true);
  if (bytes.size() != kCopyQmHeaderSize) return Refuse();
  std::array<std::uint8_t, kCopyQmHeaderSize> header;
  std::copy(bytes.begin(), bytes.end(), header.begin());
  std::uint8_t sum = 0;
  for (const std::uint8_t b : header) sum = static_cast<std::uint8_t>(sum + b);
  const std::uint32_t size = Load16(header, kCopyQmSectorSize);
  const std::uint32_t sectors = Load16(header, kCopyQmSectors);
  const std::uint32_t heads = Load16(header, kCopyQmHeads);
  const std::uint32_t stored = header[kCopyQmStoredCylinders];
  const std::uint32_t cylinders = header[kCopyQmCylinders];
  const std::uint32_t first = header[kCopyQmFirstSector] + 1u;
  const std::uint32_t streamAt = kCopyQmHeaderSize + Load16(header, kCopyQmCommentLength);
  if (header[0] != 'C' || header[1] != 'Q' || header[2] != 0x14 || sum != 0 || size < 128 || size > 8192 ||
      (size & (size - 1)) != 0 || sectors == 0 || sectors > kCopyQmMostSectors || (heads != 1 && heads != 2) ||
      cylinders == 0 || cylinders > kCopyQmMostCylinders || stored > cylinders || streamAt > Image.FileSize ||
      first + sectors - 1 > 0xFF)
    return Refuse();
  // The most the disk holds: at most 90 x 2 x 63 x 8192 bytes, bounded by the block.
  const std::uint64_t diskBytes = std::uint64_t{cylinders} * heads * sectors * size;
  const auto block = UnpackedStream();
  const auto disk = block.subspan(kDiskAt, static_cast<std::size_t>(std::min<std::uint64_t>(diskBytes, block.size() - kDiskAt)));
  const std::uint32_t expanded = Expand(streamAt, disk);
  if (expanded == kRefused || CopyQmCrc(disk.first(expanded)) != Load32(header, kCopyQmCrc)) return Refuse();

  // Every sector the expanded data holds whole; a track it ends within lacks the rest.
  const std::uint32_t trackBytes = sectors * size;
  for (std::uint32_t track = 0; std::uint64_t{track} * trackBytes < expanded && track < cylinders * heads; ++track) {
    const std::uint32_t index = (track / heads) * 2 + track % heads;
    for (std::uint32_t s = 0; s < sectors; ++s) {
      const std::uint32_t at = track * trackBytes + s * size;
      const bool whole = at <= expanded && size <= expanded - at;
      AddRecord(index, static_cast<std::uint8_t>(first + s), size, whole ? kDiskAt + at : 0,
                whole ? kRecordGood : kRecordNoData);
    }
  }
  UseMemorySource(block.first(kDiskAt + expanded));
  return PlaceRecords();
}
