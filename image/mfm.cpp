#include "image/mfm.h"

#include <array>
#include <bit>
#include <cstring>

#include "image/placement.h"

namespace {

// In the cells' own order a byte's first cell is its bit 0, so the 16 cells of A1 with the
// clock between its bits 4 and 5 left out (0x4489, first cell in time first) read 0x9122.
constexpr std::uint16_t kSyncCells = 0x9122;
constexpr std::uint8_t kIdMark = 0xFE;
constexpr std::uint8_t kDataMark = 0xFB;
constexpr std::uint8_t kDeletedDataMark = 0xF8;
constexpr std::uint32_t kSyncBits = 3 * 16;  // the three A1s, after which the mark's cells come
constexpr std::uint8_t kMostSizeCode = 7;

// The three A1s of a sync are 48 cells that repeat every 16. For a byte of cells, the
// phases r (as a mask, bit r) of that pattern at which eight of its cells in a row make it.
constexpr std::array<std::uint16_t, 256> SyncPhases = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned r = 0; r < 16; ++r) {
    unsigned value = 0;
    for (unsigned i = 0; i < 8; ++i) value |= ((kSyncCells >> ((r + i) % 16)) & 1u) << i;
    table[value] |= static_cast<std::uint16_t>(1u << r);
  }
  return table;
}();
constexpr std::uint64_t kSyncRun = 0x912291229122u;  // the 48 cells
constexpr std::uint32_t kSyncStride = 4;           // bytes: every sync holds one such byte whole

// CRC-16-CCITT (0x1021, high bit first), eight bytes a step: Crc8[k][b] is the CRC of byte
// b followed by k zero bytes.
constexpr std::array<std::array<std::uint16_t, 256>, 8> Crc8 = [] {
  std::array<std::array<std::uint16_t, 256>, 8> t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint16_t crc = static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    t[0][b] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (unsigned b = 0; b < 256; ++b)
      t[k][b] = static_cast<std::uint16_t>((t[k - 1][b] << 8) ^ t[0][(t[k - 1][b] >> 8) & 0xFF]);
  return t;
}();

std::uint16_t Crc(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  std::size_t k = 0;
  for (; k + 8 <= bytes.size(); k += 8) {
    const std::uint8_t* b = bytes.data() + k;
    crc = static_cast<std::uint16_t>(Crc8[7][((crc >> 8) ^ b[0]) & 0xFF] ^ Crc8[6][(crc ^ b[1]) & 0xFF] ^
                                     Crc8[5][b[2]] ^ Crc8[4][b[3]] ^ Crc8[3][b[4]] ^ Crc8[2][b[5]] ^
                                     Crc8[1][b[6]] ^ Crc8[0][b[7]]);
  }
  for (; k < bytes.size(); ++k)
    crc = static_cast<std::uint16_t>((crc << 8) ^ Crc8[0][((crc >> 8) ^ bytes[k]) & 0xFF]);
  return crc;
}

// The CRC after the three A1s of a sync, from which every field's CRC runs on.
const std::uint16_t kCrcAfterSync = [] {
  const std::array<std::uint8_t, 3> sync = {0xA1, 0xA1, 0xA1};
  return Crc(0xFFFF, sync);
}();

// The 64 cells from cell `at` on, the first in bit 0 (nine bytes of the buffer).
std::uint64_t Cells64(const std::uint8_t* cells, std::uint32_t at) {
  const std::uint8_t* p = cells + at / 8;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  const unsigned shift = at % 8;
  return shift == 0 ? word : (word >> shift) | (std::uint64_t{p[8]} << (64 - shift));
}

// The data bits of eight cells (every second one, from the second on), the first in time
// as the nibble's high bit.
constexpr std::array<std::uint8_t, 256> DataNibbles = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned cells = 0; cells < 256; ++cells)
    table[cells] = static_cast<std::uint8_t>(((cells >> 1) & 1) << 3 | ((cells >> 3) & 1) << 2 |
                                             ((cells >> 5) & 1) << 1 | ((cells >> 7) & 1));
  return table;
}();

// The data byte of 16 cells, the first in bit 0: made once, when a track is first decoded
// (too many steps for the compiler to make).
using DataTable = std::array<std::uint8_t, 65536>;
const DataTable& DataOf16() {
  static const DataTable table = [] {
    DataTable t{};
    for (unsigned cells = 0; cells < t.size(); ++cells)
      t[cells] = static_cast<std::uint8_t>(DataNibbles[cells & 0xFF] << 4 | DataNibbles[cells >> 8]);
    return t;
  }();
  return table;
}

// Decodes `count` bytes whose cells begin at cell `at` into `out`, four at a time.
void DecodeBytes(const std::uint8_t* cells, std::uint32_t at, std::size_t count, std::uint8_t* out) {
  const DataTable& data = DataOf16();
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4, at += 64) {
    const std::uint64_t word = Cells64(cells, at);
    out[k] = data[word & 0xFFFF];
    out[k + 1] = data[(word >> 16) & 0xFFFF];
    out[k + 2] = data[(word >> 32) & 0xFFFF];
    out[k + 3] = data[word >> 48];
  }
  if (k < count) {
    const std::uint64_t word = Cells64(cells, at);
    for (std::size_t i = 0; k + i < count; ++i) out[k + i] = data[(word >> (16 * i)) & 0xFFFF];
  }
}

// The first cell from `from` on, below `end`, at which a sync begins; `end` when none does.
std::uint32_t FindSync(const std::uint8_t* cells, std::uint32_t from, std::uint32_t end) {
  // The bytes whose first cell lies in a sync's first 41 cells lie in it whole; of any 41
  // cells in a row, one begins a byte of every fourth. So only every fourth byte is looked
  // at, and where it may be part of a sync, the cells that the sync may begin at, in order.
  for (std::uint32_t j = from / 8; 8 * j < end + 40; j += kSyncStride) {
    const std::uint16_t phases = SyncPhases[cells[j]];
    if (phases == 0) continue;
    std::uint32_t best = end;
    for (std::uint32_t r = 0; r <= 40; ++r) {
      if ((phases >> (r % 16) & 1) == 0 || 8 * j < r) continue;
      const std::uint32_t q = 8 * j - r;
      if (q < from || q >= best) continue;
      if ((Cells64(cells, q) & 0xFFFFFFFFFFFFu) == kSyncRun) best = q;
    }
    if (best != end) return best;
  }
  return end;
}

}  // namespace

std::size_t DecodeMfmTrack(std::span<const std::uint8_t> cells, std::uint32_t turnCells, std::span<MfmSector> sectors,
                           std::vector<std::uint8_t>& data) {
  if (cells.size() <= kMfmSlack) return 0;
  const auto limit = static_cast<std::uint32_t>((cells.size() - kMfmSlack) * 8);  // cells that may be read
  const std::uint8_t* c = cells.data();
  const std::uint32_t turn = std::min(turnCells, limit);
  std::size_t found = 0;
  // The ID that the next data field belongs to, until it has one.
  bool pending = false;
  MfmSector id{};
  auto keep = [&](const MfmSector& s) {
    for (std::size_t k = 0; k < found; ++k) {
      if (sectors[k].Sector != s.Sector) continue;
      if (sectors[k].State != RecordState::Good && s.State == RecordState::Good) sectors[k] = s;
      return;
    }
    if (found < sectors.size()) sectors[found++] = s;
  };

  std::array<std::uint8_t, 8> field{};
  for (std::uint32_t at = 0;;) {
    const std::uint32_t sync = FindSync(c, at, turn);
    if (sync >= turn || sync + kSyncBits + 16 * 7 > limit) break;
    const std::uint32_t body = sync + kSyncBits + 16;  // the field after the mark
    DecodeBytes(c, sync + kSyncBits, 1, field.data());
    const std::uint8_t mark = field[0];
    // A mark of no field: the search goes on after the first A1 (a fourth may follow).
    at = sync + 16;
    if (mark == kIdMark) {
      DecodeBytes(c, body, 6, field.data() + 1);
      if (pending) keep({id.Sector, id.SizeCode, RecordState::NoData, 0});
      const bool good = Crc(kCrcAfterSync, std::span(field).first(7)) == 0;
      id = {field[3], field[4], good ? RecordState::Good : RecordState::DataError, 0};
      pending = true;
      at = body + 6 * 16;
    } else if ((mark == kDataMark || mark == kDeletedDataMark) && pending) {
      pending = false;
      const std::size_t size = id.SizeCode > kMostSizeCode ? 0 : std::size_t{128} << id.SizeCode;
      if (size == 0 || body + (size + 2) * 16 > limit) {
        keep({id.Sector, id.SizeCode, RecordState::NoData, 0});
        continue;
      }
      const std::size_t start = data.size();
      data.resize(start + size + 2);
      DecodeBytes(c, body, size + 2, data.data() + start);
      const std::uint16_t crc = Crc(Crc(kCrcAfterSync, std::span(&mark, 1)), std::span(data).subspan(start, size + 2));
      data.resize(start + size);
      const bool read = crc == 0 && id.State == RecordState::Good;
      keep({id.Sector, id.SizeCode, read ? RecordState::Good : RecordState::DataError, static_cast<std::uint32_t>(start)});
      at = body + static_cast<std::uint32_t>((size + 2) * 16);
    }
  }
  if (pending) keep({id.Sector, id.SizeCode, RecordState::NoData, 0});
  return found;
}
