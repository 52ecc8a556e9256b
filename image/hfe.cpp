#include "image/hfe.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/bytes.h"
#include "image/loaded.h"
#include "image/mfm.h"
#include "image/placement.h"
#include "platform/dos.h"

namespace {

constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kHalfBlock = 256;  // one side's bytes in each block
constexpr std::uint32_t kMinFileSize = 2 * kBlock;
constexpr std::size_t kRevision = 0x08;
constexpr std::size_t kCylinders = 0x09;
constexpr std::size_t kSides = 0x0A;
constexpr std::size_t kEncoding = 0x0B;
constexpr std::size_t kBitRate = 0x0C;
constexpr std::size_t kRpm = 0x0E;
constexpr std::size_t kTrackList = 0x12;
constexpr std::size_t kTrackZeroEncodings = 0x16;  // per side: 0, then the side's own encoding
constexpr std::uint8_t kIbmMfm = 0;
constexpr std::uint32_t kMostCylinders = 90;
constexpr std::uint32_t kMostBitRate = 1000;  // kbit/s
constexpr std::uint32_t kDefaultRpm = 300;

// Revision 3 opcodes: bytes whose low nibble is all ones, which no MFM cells hold.
constexpr std::uint8_t kOpcodeNibble = 0x0F;
constexpr std::uint8_t kSetBitRate = 0x4F;  // one operand
constexpr std::uint8_t kSkipBits = 0xCF;    // one operand: the next byte gives only its last 8 - n cells
constexpr std::uint8_t kRandom = 0x2F;      // eight weak cells

// The decoded sectors' data, the table's source; nothing lies at offset 0, which is no sector.
std::vector<std::uint8_t> Decoded;
std::vector<std::uint8_t> SideBytes;
std::vector<std::uint8_t> Cells;

// A turn is followed by this much of its start again, so that a sector across the index
// (up to 1024 bytes) reads whole.
constexpr std::size_t kWrapBytes = 4096;

// The bytes of side `side` of the track at `start` as the file holds them, gathered from
// the track's blocks. False when the file does not hold them.
bool GatherSide(std::uint32_t start, std::uint32_t side, std::uint32_t length, std::vector<std::uint8_t>& out) {
  out.resize(length);
  for (std::uint32_t at = 0; at < length; at += kHalfBlock) {
    const std::uint32_t part = std::min(kHalfBlock, length - at);
    const auto bytes = TableBytes(start + (at / kHalfBlock) * kBlock + side * kHalfBlock, part, true);
    if (bytes.size() != part) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin() + at);
  }
  return true;
}

// Puts the side's cells into Cells, taking revision 3's opcodes out; then the start of the
// turn again and the decoder's slack. Returns the cells of the turn; 0 when the file does
// not hold them.
std::uint32_t SideCells(std::uint32_t start, std::uint32_t side, std::uint32_t length, bool opcodes) {
  if (!opcodes) {
    if (!GatherSide(start, side, length, Cells)) return 0;
  } else {
    if (!GatherSide(start, side, length, SideBytes)) return 0;
    Cells.clear();
    std::uint32_t pending = 0;  // cells not yet a whole byte (the first in bit 0), and their count
    unsigned count = 0;
    auto put = [&](std::uint32_t cells, unsigned n) {
      pending |= cells << count;
      count += n;
      if (count >= 8) {
        Cells.push_back(static_cast<std::uint8_t>(pending));
        pending >>= 8;
        count -= 8;
      }
    };
    unsigned skip = 0;
    for (std::size_t k = 0; k < SideBytes.size(); ++k) {
      const std::uint8_t b = SideBytes[k];
      if ((b & kOpcodeNibble) == kOpcodeNibble) {
        if (b == kSetBitRate) ++k;
        if (b == kSkipBits && k + 1 < SideBytes.size()) skip = SideBytes[++k] & 7;
        if (b == kRandom) put(0, 8);
        continue;
      }
      // The byte's first `skip` cells (its low bits) are left out.
      put(std::uint32_t{b} >> skip, 8 - skip);
      skip = 0;
    }
    if (count != 0) put(0, 8 - count);
  }
  const std::size_t turn = Cells.size();
  const std::size_t wrap = std::min(turn, kWrapBytes);
  Cells.resize(turn + wrap + kMfmSlack, 0);
  std::copy_n(Cells.begin(), wrap, Cells.begin() + static_cast<std::ptrdiff_t>(turn));
  return static_cast<std::uint32_t>(turn * 8);
}

bool DecodeSide(std::uint32_t track, std::uint32_t start, std::uint32_t side, std::uint32_t length, bool opcodes) {
  const std::uint32_t turn = SideCells(start, side, length, opcodes);
  if (turn == 0) return false;
  std::array<MfmSector, kMostTrackRecords> found;
  const std::size_t count = DecodeMfmTrack(Cells, turn, found, Decoded);
  for (std::size_t k = 0; k < count; ++k) {
    const MfmSector& s = found[k];
    const bool data = s.State != RecordState::NoData && s.Data < kFillEntry;
    AddRecord(track, s.Sector, SectorSizeOfCode(s.SizeCode), data ? s.Data : 0, data ? s.State : RecordState::NoData);
  }
  return true;
}

enum class Walk : std::uint8_t { Done, Refused };

Walk WalkTracks() {
  const std::span<const std::uint8_t> h = ImageLead();
  if (Image.FileSize < kMinFileSize || h.size() < kTrackZeroEncodings + 4) return Walk::Refused;
  const bool opcodes = LeadHolds(h, "HXCHFEV3");
  const std::uint32_t cylinders = h[kCylinders];
  const std::uint32_t sides = h[kSides];
  const std::uint32_t rate = Load16(h, kBitRate);
  const std::uint32_t rpm = Load16(h, kRpm) == 0 ? kDefaultRpm : Load16(h, kRpm);
  const std::uint32_t list = Load16(h, kTrackList);
  const bool trackZeroMfm = (h[kTrackZeroEncodings] != 0 || h[kTrackZeroEncodings + 1] == kIbmMfm) &&
                            (h[kTrackZeroEncodings + 2] != 0 || h[kTrackZeroEncodings + 3] == kIbmMfm);
  if (h[kRevision] != 0 || cylinders == 0 || cylinders > kMostCylinders || (sides != 1 && sides != 2) ||
      h[kEncoding] != kIbmMfm || !trackZeroMfm || rate == 0 || rate > kMostBitRate || list == 0)
    return Walk::Refused;
  // The list: four bytes a cylinder, in whole blocks, inside the file.
  const std::uint32_t listBytes = cylinders * 4;
  const std::uint32_t listEnd = list + (listBytes + kBlock - 1) / kBlock;  // the first block after it
  if (std::uint64_t{list} * kBlock + listBytes > Image.FileSize) return Walk::Refused;
  const auto entries = TableBytes(list * kBlock, listBytes, false);
  if (entries.size() != listBytes) return Walk::Refused;
  std::array<std::uint8_t, kMostCylinders * 4> copy{};  // the source's window moves on
  std::copy(entries.begin(), entries.end(), copy.begin());
  // One turn's bytes of one side (two cells a data bit); a side may hold a little more.
  const std::uint64_t turnBytes = std::uint64_t{rate} * 1000 * 2 * 60 / rpm / 8;
  // Room for the data of every side's sectors at once: a side's data takes at most half its
  // bytes, and a side is at most 1.2 turns and half of a 16-bit track length.
  const std::uint64_t mostSide = std::min<std::uint64_t>(turnBytes * 12 / 10, 0xFFFF / 2);
  Decoded.reserve(Decoded.size() + static_cast<std::size_t>(mostSide / 2 * cylinders * sides));
  for (std::uint32_t c = 0; c < cylinders; ++c) {
    const std::uint32_t block = Load16(copy, c * 4);
    const std::uint32_t length = Load16(copy, c * 4 + 2);
    const std::uint32_t side = length / 2;
    if (block < listEnd || length == 0 || length % 2 != 0 || std::uint64_t{side} * 10 > turnBytes * 12)
      return Walk::Refused;
    // The blocks of the track; the last one holds side 1's last bytes at its half.
    const std::uint32_t blocks = (side + kHalfBlock - 1) / kHalfBlock;
    const std::uint64_t start = std::uint64_t{block} * kBlock;
    const std::uint64_t needed = std::uint64_t{blocks - 1} * kBlock + kHalfBlock + (side - (blocks - 1) * kHalfBlock);
    if (start + needed > Image.FileSize) return Walk::Refused;
    for (std::uint32_t head = 0; head < sides; ++head) {
      if (!DecodeSide(c * 2 + head, static_cast<std::uint32_t>(start), head, side, opcodes)) return Walk::Refused;
    }
  }
  return Walk::Done;
}

Load LoadDisk(bool map) {
  const bool mapped = OpenTableSource(Image.FileSize, map);
  ClearRecords();
  Decoded.assign(16, 0);
  const Walk walk = WalkTracks();
  SideBytes = {};
  Cells = {};
  // The sectors are read from the decoded tracks, not from the file.
  return PlaceWalkedRecords({.Mapped = mapped, .Walked = walk != Walk::Refused, .Decoded = Decoded}, LoadDisk);
}

}  // namespace

bool IsHfeFile(std::span<const std::uint8_t> lead) { return LeadHolds(lead, "HXCPICFE") || LeadHolds(lead, "HXCHFEV3"); }

Load LoadHfeDisk() { return LoadDisk(true); }
