#include "image/teledisk.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

std::uint16_t TableCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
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

#if defined(__x86_64__)
// The check by carry-less multiplication, 64 bytes at a time: the bytes read as one polynomial
// (the first byte's high bit the highest power), folded 128 bits at a time onto four sums by
// multiplying their halves by x^n mod P, the sums folded into one and cut to 64 bits the same
// way; the table finishes the last bytes. The check is the polynomial times x^16 mod P, which
// the table gives for those 64 bits. Inputs of 64 bytes or more.

// x^n mod P, P = x^16 + 0xA097.
constexpr std::uint64_t PowerMod(std::uint32_t n) {
  std::uint32_t r = 1;
  for (std::uint32_t i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x1A097;
  }
  return r;
}

__attribute__((target("pclmul,ssse3"))) __m128i LoadLanes(std::span<const std::uint8_t> bytes, std::size_t at) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at)), reverse);
}

// What moves a sum by n bits: x^(n+64) mod P for its high half, x^n mod P for its low half.
template <std::uint32_t n>
__attribute__((target("pclmul,ssse3"))) __m128i By() {
  constexpr auto high = static_cast<long long>(PowerMod(n + 64));
  constexpr auto low = static_cast<long long>(PowerMod(n));
  return _mm_set_epi64x(high, low);
}

__attribute__((target("pclmul,ssse3"))) __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// Four sums of 128 bits, the data's blocks from `at` on still to fold in: folded into one,
// cut to 64 bits, finished by the table.
__attribute__((target("pclmul,ssse3"))) std::uint16_t FinishFold(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                                                                  std::span<const std::uint8_t> bytes, std::size_t at) {
  __m128i x = _mm_xor_si128(_mm_xor_si128(Fold(x0, By<384>()), Fold(x1, By<256>())), _mm_xor_si128(Fold(x2, By<128>()), x3));
  const __m128i k128 = By<128>();
  for (; bytes.size() - at >= 16; at += 16) x = _mm_xor_si128(Fold(x, k128), LoadLanes(bytes, at));
  // To 64 bits: the high half times x^64 mod P (at most 79 bits), then its upper 15 bits again.
  constexpr auto x64 = static_cast<long long>(PowerMod(64));
  const __m128i k64 = _mm_set_epi64x(0, x64);
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k64, 0x01), _mm_move_epi64(x));
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k64, 0x01), _mm_move_epi64(x));
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
  std::array<std::uint8_t, 8> last;
  for (std::size_t k = 0; k < 8; ++k) last[k] = static_cast<std::uint8_t>(low >> (56 - 8 * k));
  return TableCrc(bytes.subspan(at), TableCrc(last, 0));
}

__attribute__((target("pclmul,ssse3"))) std::uint16_t FoldedCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  // A check carried in is the same as those 16 bits added to the first two bytes.
  __m128i x0 = _mm_xor_si128(LoadLanes(bytes, 0), _mm_set_epi64x(static_cast<long long>(std::uint64_t{crc} << 48), 0));
  __m128i x1 = LoadLanes(bytes, 16), x2 = LoadLanes(bytes, 32), x3 = LoadLanes(bytes, 48);
  std::size_t at = 64;
  const __m128i k512 = By<512>();
  for (; bytes.size() - at >= 64; at += 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), LoadLanes(bytes, at));
    x1 = _mm_xor_si128(Fold(x1, k512), LoadLanes(bytes, at + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), LoadLanes(bytes, at + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), LoadLanes(bytes, at + 48));
  }
  return FinishFold(x0, x1, x2, x3, bytes, at);
}

// The same four sums at a time in one register of 512 bits, two such registers 128 bytes
// apart. Inputs of 128 bytes or more.
__attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3"))) __m512i Load4(std::span<const std::uint8_t> bytes,
                                                                                  std::size_t at) {
  // Each 128-bit lane's bytes in the reverse order.
  constexpr long long kHigh = 0x0001020304050607, kLow = 0x08090A0B0C0D0E0F;
  const __m512i reverse = _mm512_set_epi64(kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow);
  return _mm512_shuffle_epi8(_mm512_loadu_si512(bytes.data() + at), reverse);
}

__attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3"))) __m512i Fold4(__m512i x, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x11), _mm512_clmulepi64_epi128(x, k, 0x00));
}

// By<n>() in every 128-bit lane.
template <std::uint32_t n>
__attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3"))) __m512i By4() {
  constexpr auto high = static_cast<long long>(PowerMod(n + 64));
  constexpr auto low = static_cast<long long>(PowerMod(n));
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

__attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3"))) std::uint16_t WideFoldedCrc(
    std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  const __m128i carried = _mm_set_epi64x(static_cast<long long>(std::uint64_t{crc} << 48), 0);
  __m512i a = _mm512_xor_si512(Load4(bytes, 0), _mm512_zextsi128_si512(carried));
  __m512i b = Load4(bytes, 64);
  const __m512i k1024 = By4<1024>();
  std::size_t at = 128;
  for (; bytes.size() - at >= 128; at += 128) {
    a = _mm512_xor_si512(Fold4(a, k1024), Load4(bytes, at));
    b = _mm512_xor_si512(Fold4(b, k1024), Load4(bytes, at + 64));
  }
  const __m512i k512 = By4<512>();
  a = _mm512_xor_si512(Fold4(a, k512), b);
  if (bytes.size() - at >= 64) {
    a = _mm512_xor_si512(Fold4(a, k512), Load4(bytes, at));
    at += 64;
  }
  // The lanes (the zero-masked extraction: the plain one leaves the compiler's check unsure).
  constexpr __mmask8 kAll = 0xF;
  return FinishFold(_mm512_maskz_extracti32x4_epi32(kAll, a, 0), _mm512_maskz_extracti32x4_epi32(kAll, a, 1),
                    _mm512_maskz_extracti32x4_epi32(kAll, a, 2), _mm512_maskz_extracti32x4_epi32(kAll, a, 3), bytes,
                    at);
}

// Whether the processor multiplies without carries (and shuffles bytes), and does so on
// registers of 512 bits that the system saves: asked once when first needed, one question
// or two rather than the compiler's full survey at start.
enum class Folding : std::uint8_t { None, Narrow, Wide };

__attribute__((target("xsave"))) Folding AskFolding() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_PCLMUL) == 0 || (c & bit_SSSE3) == 0) return Folding::None;
  const bool saved = (c & bit_OSXSAVE) != 0 && (_xgetbv(0) & 0xE6) == 0xE6;  // SSE, AVX and the 512-bit state
  if (!saved || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return Folding::Narrow;
  const bool wide = (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 && (c & bit_VPCLMULQDQ) != 0;
  return wide ? Folding::Wide : Folding::Narrow;
}

Folding Folds() {
  static const Folding folding = AskFolding();
  return folding;
}
#endif

// Where the stream is read from: the file after its header, or the expanded stream.
bool Compressed = false;
bool Overflowed = false;
std::span<std::uint8_t> Stream;
std::array<std::uint8_t, 128u << 7> Scratch;  // one sector of the largest size code

// The sectors expanded again when they are read: where their blocks lie in the stream.
struct LazySector {
  std::uint32_t BlockAt;
  std::uint16_t Length;
  std::uint16_t Size;
};
std::array<LazySector, std::min<std::size_t>(kMostTableRecords, kMostDecodedSectors)> Lazy;
std::uint32_t LazyCount = 0;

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

// Expands a block of the fragments method: false unless it fills the sector exactly and uses
// the whole block.
bool ExpandFragments(std::span<const std::uint8_t> block, std::span<std::uint8_t> sector) {
  const auto size = static_cast<std::uint32_t>(sector.size());
  std::uint32_t in = 0;
  std::uint32_t out = 0;
  while (out < size) {
    if (block.size() - in < 2) return false;
    const std::uint32_t pattern = 2u * block[in];
    const std::uint32_t repeats = block[in + 1];
    in += 2;
    if (pattern == 0) {
      if (block.size() - in < repeats || size - out < repeats) return false;
      std::copy_n(block.begin() + in, repeats, sector.begin() + out);
      in += repeats;
      out += repeats;
      continue;
    }
    if (block.size() - in < pattern || (size - out) / pattern < repeats) return false;
    if (repeats > 0) {
      // The pattern once, then what is written so far doubled until the repeats are done.
      const std::uint32_t length = pattern * repeats;
      std::copy_n(block.begin() + in, pattern, sector.begin() + out);
      for (std::uint32_t done = pattern; done < length; done *= 2) {
        std::copy_n(sector.begin() + out, std::min(done, length - done), sector.begin() + out + done);
      }
      out += length;
    }
    in += pattern;
  }
  return in == block.size();
}

// Expands a data block of the pair or the fragments method (its method byte first) into the
// sector: false for any other, or one that does not make the sector exactly.
bool ExpandBlock(std::span<const std::uint8_t> block, std::span<std::uint8_t> sector) {
  const auto payload = block.subspan(1);
  if (block[0] == 2) return ExpandFragments(payload, sector);
  if (block[0] != 1 || payload.size() != 4 || 2u * Load16(payload, 0) != sector.size()) return false;
  for (std::size_t k = 0; k < sector.size(); k += 2) {
    sector[k] = payload[2];
    sector[k + 1] = payload[3];
  }
  return true;
}

// The sector table's decoder: lazy sector k expanded again into Scratch.
std::span<const std::uint8_t> ExpandLazy(std::uint32_t k, std::uint32_t) {
  if (k >= LazyCount) return {};
  const LazySector& lazy = Lazy[k];
  const auto block = StreamBytes(lazy.BlockAt, lazy.Length);
  const auto sector = std::span(Scratch).first(lazy.Size);
  if (block.size() != lazy.Length || !ExpandBlock(block, sector)) return {};
  return sector;
}

enum class Walk : std::uint8_t { Done, Refused };

// The entry of a sector expanded into `sector` from the block of `length` bytes at `blockAt`:
// its byte when it holds one throughout, else a lazy sector; 0 when there are too many.
std::uint32_t KeepExpanded(std::span<const std::uint8_t> sector, std::uint32_t blockAt, std::uint32_t length) {
  if (std::all_of(sector.begin(), sector.end(), [&](std::uint8_t b) { return b == sector[0]; })) {
    return kFillEntry | sector[0];
  }
  if (LazyCount == Lazy.size()) return 0;
  Lazy[LazyCount] = {blockAt, static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(sector.size())};
  return LazyEntry(LazyCount++);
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
    AddRecord(track, r, size, 0, RecordState::NoData);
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
  std::uint32_t entry = 0;
  std::uint16_t crc = 0;
  if (block[0] == 0) {
    if (length - 1 != size) return Walk::Refused;
    crc = TeleDiskCrc(block.subspan(1));
    entry = EntryAt(dataAt);
  } else {
    const auto sector = std::span(Scratch).first(size);
    if (!ExpandBlock(block, sector)) return Walk::Refused;
    crc = TeleDiskCrc(sector);
    entry = KeepExpanded(sector, dataAt - 1, length);
  }
  const bool good = entry != 0 && (crc & 0xFF) == check && (flags & kTeleCrcError) == 0;
  AddRecord(track, r, size, good ? entry : 0, good ? RecordState::Good : RecordState::NoData);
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

}  // namespace

Load LoadTeleDiskDisk() {
  Compressed = Image.Lead[0] == 't';
  // The file is read through the window once from start to end (a mapping of it costs more
  // than the copy, every page of it being looked at); a compressed stream as it is expanded.
  OpenTableSource(Image.FileSize, false);
  ClearRecords();
  Overflowed = false;
  LazyCount = 0;
  const auto header = TableBytes(0, kTeleHeaderSize, true);
  if (header.size() != kTeleHeaderSize || TeleDiskCrc(header.first(10)) != Load16(header, 10) || header[2] != 0 ||
      (Compressed && header[4] < kTeleLeastLzhVersion) ||
      (!Compressed && Image.FileSize - kTeleHeaderSize > kMostStreamBytes))
    return RejectImage();
  const bool comment = (header[7] & kTeleCommentFlag) != 0;
  if (Compressed) {
    Stream = UnpackedStream();
    LzhStart(CompressedInput, Stream);
  }
  const Walk walk = WalkStream(comment);
  if (walk == Walk::Refused || Overflowed) return RejectImage();
  if (Compressed) UseMemorySource(std::span(Stream).first(LzhExpanded()));
  UseSectorDecoder(ExpandLazy);
  return PlaceRecords();
}

std::uint16_t TeleDiskCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
#if defined(__x86_64__)
  if (bytes.size() >= 64) {
    const Folding folding = Folds();
    if (folding == Folding::Wide && bytes.size() >= 128) return WideFoldedCrc(bytes, crc);
    if (folding != Folding::None) return FoldedCrc(bytes, crc);
  }
#endif
  return TableCrc(bytes, crc);
}

