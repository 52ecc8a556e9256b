#include "image/teledisk.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "image/lzhuf.h"
#include "image/placement.h"
#include "image/unpack_buffer.h"

namespace {

// The check's tables, eight bytes at a time: Tables[k][b] is the check of byte b followed by
// k bytes of 0.
constexpr std::array<std::array<std::uint16_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<std::uint16_t, 256>, 8> tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1;
    tables[0][b] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint16_t last = tables[k - 1][b];
      tables[k][b] = static_cast<std::uint16_t>((last << 8) ^ tables[0][last >> 8]);
    }
  }
  return tables;
}
constexpr auto CrcTables = MakeCrcTables();

// Where the stream is read from: the file after its header, or the expanded stream.
bool Compressed = false;
bool Overflowed = false;
std::span<std::uint8_t> Stream;
std::span<std::uint8_t> Decoded;
std::uint32_t DecodedUsed = 0;
std::array<std::uint8_t, 128u << 7> Scratch;  // one sector of the largest size code

std::span<const std::uint8_t> CompressedInput(std::uint32_t position) {
  if (position >= Image.FileSize - kTeleHeaderSize) return {};
  const std::uint32_t at = kTeleHeaderSize + position;
  return TableBytes(at, std::min(kTableWindow, Image.FileSize - at), true);
}

// The `length` bytes of the stream at `at`; empty past its end.
std::span<const std::uint8_t> StreamBytes(std::uint32_t at, std::uint32_t length) {
  if (at > kMostStreamBytes || length > kMostStreamBytes - at) {
    Overflowed = Compressed;
    return {};
  }
  if (!Compressed) return TableBytes(kTeleHeaderSize + at, length, true);
  if (LzhExpanded() < at + length && LzhExpandTo(at + length) == LzhResult::Overflowed) Overflowed = true;
  if (LzhExpanded() < at + length) return {};
  return std::span<const std::uint8_t>(Stream).subspan(at, length);
}

// The table entry of the stream's byte at `at`.
std::uint32_t EntryAt(std::uint32_t at) { return Compressed ? at : kTeleHeaderSize + at; }

// The check of `length` bytes of the stream from `at`, read a window at a time; false when the
// stream ends first.
bool StreamCrc(std::uint32_t at, std::uint32_t length, std::uint16_t& crc) {
  while (length > 0) {
    const std::uint32_t piece = std::min(length, kTableWindow);
    const auto bytes = StreamBytes(at, piece);
    if (bytes.empty()) return false;
    crc = TeleDiskCrc(bytes, crc);
    at += piece;
    length -= piece;
  }
  return true;
}

// Expands a block of the fragments method into Scratch: false unless it fills `size` bytes
// exactly and uses the whole block.
bool ExpandFragments(std::span<const std::uint8_t> block, std::uint32_t size) {
  std::uint32_t in = 0;
  std::uint32_t out = 0;
  while (out < size) {
    if (block.size() - in < 2) return false;
    const std::uint32_t pattern = 2u * block[in];
    const std::uint32_t repeats = block[in + 1];
    in += 2;
    if (pattern == 0) {
      if (block.size() - in < repeats || size - out < repeats) return false;
      std::copy_n(block.begin() + in, repeats, Scratch.begin() + out);
      in += repeats;
      out += repeats;
      continue;
    }
    if (block.size() - in < pattern || (size - out) / pattern < repeats) return false;
    for (std::uint32_t r = 0; r < repeats; ++r, out += pattern) std::copy_n(block.begin() + in, pattern, Scratch.begin() + out);
    in += pattern;
  }
  return in == block.size();
}

enum class Walk : std::uint8_t { Done, Refused };

// The entry of a sector expanded into Scratch: its byte when it holds one throughout, else
// its place among the decoded sectors; 0 when they are full.
std::uint32_t KeepExpanded(std::uint32_t size) {
  const auto sector = std::span(Scratch).first(size);
  if (std::all_of(sector.begin(), sector.end(), [&](std::uint8_t b) { return b == sector[0]; })) {
    return kFillEntry | sector[0];
  }
  if (Decoded.size() - DecodedUsed < size) return 0;
  std::copy(sector.begin(), sector.end(), Decoded.begin() + DecodedUsed);
  DecodedUsed += size;
  return kDecodedEntry + DecodedUsed - size;
}

// One sector's header and data block from `at`, moving it past them.
Walk WalkSector(std::uint32_t& at, std::uint32_t track, std::span<const std::uint8_t> trackHead) {
  const auto head = StreamBytes(at, kTeleSectorHead);
  if (head.empty()) return Walk::Refused;
  const std::uint8_t c = head[0], h = head[1], r = head[2], n = head[3], flags = head[4], check = head[5];
  at += kTeleSectorHead;
  if (c != trackHead[1] || h != (trackHead[2] & 1)) MarkTrackSeen(track, true);
  const std::uint32_t size = SectorSizeOfCode(n);
  if ((flags & kTeleNoData) != 0 || size == 0) {
    AddRecord(track, r, size, 0, kRecordNoData);
    return Walk::Done;
  }
  const auto lengthBytes = StreamBytes(at, 2);
  if (lengthBytes.empty()) return Walk::Refused;
  const std::uint32_t length = Load16(lengthBytes, 0);
  if (length == 0 || length > kTeleMostBlock) return Walk::Refused;
  const auto block = StreamBytes(at + 2, length);
  if (block.empty()) return Walk::Refused;
  const std::uint32_t dataAt = at + 3;
  at += 2 + length;
  const auto payload = block.subspan(1);
  std::uint32_t entry = 0;
  std::uint16_t crc = 0;
  switch (block[0]) {
    case 0:
      if (payload.size() != size) return Walk::Refused;
      crc = TeleDiskCrc(payload);
      entry = EntryAt(dataAt);
      break;
    case 1:
      if (payload.size() != 4 || 2u * Load16(payload, 0) != size) return Walk::Refused;
      for (std::uint32_t k = 0; k < size; k += 2) {
        Scratch[k] = payload[2];
        Scratch[k + 1] = payload[3];
      }
      crc = TeleDiskCrc(std::span(Scratch).first(size));
      entry = KeepExpanded(size);
      break;
    case 2:
      if (!ExpandFragments(payload, size)) return Walk::Refused;
      crc = TeleDiskCrc(std::span(Scratch).first(size));
      entry = KeepExpanded(size);
      break;
    default:
      return Walk::Refused;
  }
  const bool good = entry != 0 && (crc & 0xFF) == check && (flags & kTeleCrcError) == 0;
  AddRecord(track, r, size, good ? entry : 0, good ? kRecordGood : kRecordNoData);
  return Walk::Done;
}

// The comment block (when the header says there is one) and every track up to the end mark.
Walk WalkStream(bool comment) {
  std::uint32_t at = 0;
  if (comment) {
    const auto head = StreamBytes(0, kTeleCommentHead);
    if (head.empty()) return Walk::Refused;
    const std::uint16_t stored = Load16(head, 0);
    const std::uint32_t length = Load16(head, 2);
    std::uint16_t crc = 0;
    if (!StreamCrc(2, kTeleCommentHead - 2 + length, crc) || crc != stored) return Walk::Refused;
    at = kTeleCommentHead + length;
  }
  for (;;) {
    const auto count = StreamBytes(at, 1);
    if (count.empty()) return Walk::Refused;
    if (count[0] == kTeleEnd) return Walk::Done;
    const auto bytes = StreamBytes(at, kTeleTrackHead);
    if (bytes.empty()) return Walk::Refused;
    const std::array<std::uint8_t, kTeleTrackHead> head{bytes[0], bytes[1], bytes[2], bytes[3]};
    if ((TeleDiskCrc(std::span(head).first(3)) & 0xFF) != head[3] || (head[2] & ~0x81) != 0 ||
        head[1] > kTeleMostCylinder || head[0] > kTeleMostTrackSectors)
      return Walk::Refused;
    at += kTeleTrackHead;
    const std::uint32_t track = std::uint32_t{head[1]} * 2 + (head[2] & 1);
    MarkTrackSeen(track, false);
    for (std::uint32_t k = 0; k < head[0]; ++k) {
      if (WalkSector(at, track, head) == Walk::Refused) return Walk::Refused;
    }
  }
}

std::uint8_t Refuse() {
  RejectImage();
  return 1;
}

std::uint8_t LoadDisk(bool map) {
  Compressed = Image.Lead[0] == 't';
  // The plain stream is walked through a mapping of the file; the compressed one is read
  // through the window as it is expanded.
  const bool mapped = OpenTableSource(Image.FileSize, map && !Compressed);
  ClearRecords();
  Overflowed = false;
  Decoded = UnpackedSectors();
  DecodedUsed = 0;
  const auto header = TableBytes(0, kTeleHeaderSize, true);
  if (header.size() != kTeleHeaderSize || TeleDiskCrc(header.first(10)) != Load16(header, 10) || header[2] != 0 ||
      (Compressed && header[4] < kTeleLeastLzhVersion) ||
      (!Compressed && Image.FileSize - kTeleHeaderSize > kMostStreamBytes))
    return Refuse();
  const bool comment = (header[7] & kTeleCommentFlag) != 0;
  if (Compressed) {
    Stream = UnpackedStream();
    LzhStart(CompressedInput, Stream);
  }
  const Walk walk = WalkStream(comment);
  if (DropFailedMapping(mapped)) return LoadDisk(false);
  if (walk == Walk::Refused || Overflowed) return Refuse();
  if (Compressed) UseMemorySource(std::span(Stream).first(LzhExpanded()));
  UseDecodedSource(std::span(Decoded).first(DecodedUsed));
  return PlaceRecords();
}

}  // namespace

std::uint16_t TeleDiskCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  std::size_t i = 0;
  for (; bytes.size() - i >= 8; i += 8) {
    crc = static_cast<std::uint16_t>(CrcTables[7][(crc >> 8) ^ bytes[i]] ^ CrcTables[6][(crc & 0xFF) ^ bytes[i + 1]] ^
                                     CrcTables[5][bytes[i + 2]] ^ CrcTables[4][bytes[i + 3]] ^
                                     CrcTables[3][bytes[i + 4]] ^ CrcTables[2][bytes[i + 5]] ^
                                     CrcTables[1][bytes[i + 6]] ^ CrcTables[0][bytes[i + 7]]);
  }
  for (; i < bytes.size(); ++i) crc = static_cast<std::uint16_t>((crc << 8) ^ CrcTables[0][(crc >> 8) ^ bytes[i]]);
  return crc;
}

std::uint8_t LoadTeleDiskDisk() { return LoadDisk(true); }
