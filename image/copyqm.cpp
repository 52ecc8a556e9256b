#include "image/copyqm.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/bytes.h"
#include "image/placement.h"
#include "image/unpack_buffer.h"

namespace {

// The check's tables, sixteen bytes at a time: Tables[k][b] is the check of byte b followed by
// k bytes of 0. The first table repeats its 64 entries, as CopyQM's index keeps six bits, and
// so does every other (each is the first one's entries carried on through zeros). A step of the
// check is linear in the check and the byte even so, which is all that taking sixteen bytes
// at once asks.
constexpr std::array<std::array<std::uint32_t, 256>, 16> MakeCrcTables() {
  std::array<std::array<std::uint32_t, 256>, 16> tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b & 0x3F;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    tables[0][b] = crc;
  }
  for (std::size_t k = 1; k < 16; ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t last = tables[k - 1][b];
      tables[k][b] = (last >> 8) ^ tables[0][last & 0xFF];
    }
  }
  return tables;
}
constexpr auto CrcTables = MakeCrcTables();

// The disk being expanded: its sectors' size, count a track, heads and first number; the most
// bytes it may expand to; the bytes expanded and their check so far.
std::uint32_t SectorSize = 0;
std::uint32_t TrackSectors = 0;
std::uint32_t Heads = 0;
std::uint32_t FirstNumber = 0;
std::uint64_t Limit = 0;
std::uint32_t Out = 0;
std::uint32_t Crc = 0;
// The disk is expanded a chunk at a time (a whole number of sectors of any size, small enough
// to stay in the processor's first-level cache): a full chunk is checked in one pass and its
// sectors entered, then it is used again.
constexpr std::uint32_t kChunkBytes = 8192;
// A run of up to kShortRun bytes is copied whole into the room past the chunk's fill.
constexpr std::uint32_t kShortRun = 16;
std::array<std::uint8_t, kChunkBytes + kShortRun> Chunk;
std::uint32_t ChunkFill = 0;
// Where each sector of the chunk begins in the stream: the run's count in the file, the run's
// bytes before the sector's first, and whether that run holds the sector whole (a run of
// bytes or a repeat).
enum class Holder : std::uint8_t { Runs, Literal, Repeat };
struct SectorStart {
  std::uint32_t RunAt;
  std::uint32_t Skip;
  Holder By;
};
std::array<SectorStart, kChunkBytes / 128> Starts;
std::uint32_t NextStart = 0;  // the offset in the disk of the next sector to begin
// A sector that several runs hold, and not of one byte, is gathered again from the stream
// when it is read, from the run in which it begins, into Pending.
std::array<std::uint8_t, 8192> Pending;
struct LazySector {
  std::uint32_t RunAt;  // the run's count in the file
  std::uint32_t Skip;   // the run's bytes before the sector's first
};
std::array<LazySector, std::min<std::size_t>(kMostTableRecords, kMostDecodedSectors)> Lazy;
std::uint32_t LazyCount = 0;

// Sector `index` of the disk (in cylinder, head, sector order) with its table entry; 0: not
// there.
void AddSector(std::uint32_t index, std::uint32_t entry) {
  const std::uint32_t track = index / TrackSectors;
  AddRecord((track / Heads) * 2 + track % Heads, static_cast<std::uint8_t>(FirstNumber + index % TrackSectors),
            SectorSize, entry, entry != 0 ? RecordState::Good : RecordState::NoData);
}

// The sector table's decoder: lazy sector k gathered again into Pending from its runs.
std::span<const std::uint8_t> GatherLazy(std::uint32_t k, std::uint32_t) {
  if (k >= LazyCount) return {};
  std::uint32_t at = Lazy[k].RunAt;
  std::uint32_t skip = Lazy[k].Skip;
  for (std::uint32_t got = 0; got < SectorSize; skip = 0) {
    const auto countBytes = TableBytes(at, 2, true);
    if (countBytes.empty()) return {};
    const auto count = static_cast<std::int16_t>(Load16(countBytes, 0));
    const std::uint32_t n = count > 0 ? static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(-std::int32_t{count});
    if (n <= skip) return {};
    const std::uint32_t take = std::min(n - skip, SectorSize - got);
    const auto bytes = TableBytes(at + 2 + (count > 0 ? skip : 0), count > 0 ? take : 1, true);
    if (bytes.empty()) return {};
    if (count > 0) {
      std::copy(bytes.begin(), bytes.end(), Pending.begin() + got);
    } else {
      std::fill_n(Pending.begin() + got, take, bytes[0]);
    }
    got += take;
    at += 2 + (count > 0 ? n : 1);
  }
  return std::span(Pending).first(SectorSize);
}

// Checks the chunk's bytes and enters every sector that it holds whole: a sector that one run
// of bytes holds as its place in the file, one of a single byte as that byte, any other as a
// lazy sector while there is room (else as not there).
void FlushChunk() {
  const auto bytes = std::span(Chunk).first(ChunkFill);
  Crc = CopyQmCrc(bytes, Crc);
  const std::uint32_t firstIndex = (Out - ChunkFill) / SectorSize;
  for (std::uint32_t k = 0; (k + 1) * SectorSize <= ChunkFill; ++k) {
    const SectorStart& start = Starts[k];
    const auto sector = bytes.subspan(k * SectorSize, SectorSize);
    std::uint32_t entry = 0;
    if (start.By == Holder::Literal) {
      entry = start.RunAt + 2 + start.Skip;
    } else if (start.By == Holder::Repeat ||
               std::equal(sector.begin() + 1, sector.end(), sector.begin())) {
      entry = kFillEntry | sector[0];
    } else if (LazyCount < Lazy.size()) {
      Lazy[LazyCount] = {start.RunAt, start.Skip};
      entry = LazyEntry(LazyCount++);
    }
    AddSector(firstIndex + k, entry);
  }
  ChunkFill = 0;
}

// The next `n` bytes of the disk, from the run whose count lies at `runAt`: `bytes` as they lie
// in the file after it, or, when `bytes` is empty, `fill` repeated.
void Expand(std::uint32_t runAt, std::span<const std::uint8_t> bytes, std::uint8_t fill, std::uint32_t n) {
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t take = std::min(n - done, kChunkBytes - ChunkFill);
    // The sectors that begin in this piece, in the chunk.
    for (; NextStart - Out < take; NextStart += SectorSize) {
      const std::uint32_t skip = done + (NextStart - Out);
      const Holder by = n - skip < SectorSize ? Holder::Runs : bytes.empty() ? Holder::Repeat : Holder::Literal;
      Starts[(NextStart % kChunkBytes) / SectorSize] = {runAt, skip, by};
    }
    if (bytes.empty()) {
      std::memset(Chunk.data() + ChunkFill, fill, take);
    } else {
      std::memcpy(Chunk.data() + ChunkFill, bytes.data() + done, take);
    }
    ChunkFill += take;
    Out += take;
    done += take;
    if (ChunkFill == kChunkBytes) FlushChunk();
  }
}

// One run of the stream at `at`, taken from `bytes` (the file from `at` on, as far as they
// go): the bytes it takes, 0 when `bytes` does not hold it whole, or kDamaged for a count of 0
// or a run past the disk.
constexpr std::uint32_t kDamaged = 0xFFFFFFFFu;
std::uint32_t TakeRun(std::uint32_t at, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3) return 0;
  const auto count = static_cast<std::int16_t>(Load16(bytes, 0));
  if (count == 0) return kDamaged;
  const std::uint32_t n = count > 0 ? static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(-std::int32_t{count});
  if (Limit - Out < n) return kDamaged;
  const std::uint32_t length = 2 + (count > 0 ? n : 1);
  if (bytes.size() < length) return 0;
  if (count > 0) {
    Expand(at, bytes.subspan(2, n), 0, n);
  } else {
    Expand(at, {}, bytes[2], n);
  }
  return length;
}

// Most runs are a few bytes within a sector: takes such runs from the start of `bytes` (the
// file from a run's count on) while no sector begins in them, each copied kShortRun bytes at
// a time into the chunk's room to spare and then counted for its length. The bytes taken;
// TakeRun takes the run after them, or refuses it.
std::uint32_t TakeShortRuns(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 + kShortRun) return 0;
  const std::uint8_t* const first = bytes.data();
  const std::uint8_t* const last = first + (bytes.size() - (2 + kShortRun));
  const std::uint8_t* p = first;
  // The bytes that may come before the next sector begins (and so within the chunk and the disk).
  std::uint32_t room = static_cast<std::uint32_t>(std::min<std::uint64_t>(NextStart - Out, Limit - Out));
  std::uint32_t fill = ChunkFill;
  while (p <= last) {
    const auto count = static_cast<std::int16_t>(p[0] | p[1] << 8);
    const std::uint32_t n = count > 0 ? static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(-std::int32_t{count});
    if (count == 0 || n > kShortRun || n >= room) break;
    if (count > 0) {
      std::memcpy(Chunk.data() + fill, p + 2, kShortRun);
      p += 2 + n;
    } else {
      std::memset(Chunk.data() + fill, p[2], kShortRun);
      p += 3;
    }
    fill += n;
    room -= n;
  }
  Out += fill - ChunkFill;
  ChunkFill = fill;
  return static_cast<std::uint32_t>(p - first);
}

// Walks the stream from `at` to the end of the file, a window of it at a time: false for a
// stream that is damaged, cut short or expands past the disk.
bool WalkStream(std::uint32_t at) {
  while (at < Image.FileSize) {
    const auto window = TableBytes(at, std::min(Image.FileSize - at, kTableWindow), true);
    if (window.empty()) return false;
    std::uint32_t used = 0;
    for (;;) {
      used += TakeShortRuns(window.subspan(used));
      const std::uint32_t run = TakeRun(at + used, window.subspan(used));
      if (run == 0) break;
      if (run == kDamaged) return false;
      used += run;
    }
    if (used == 0) {
      // A run of bytes that the window cannot hold with its count (up to 32767 bytes), or a
      // run cut short.
      const auto countBytes = TableBytes(at, 2, true);
      if (countBytes.empty()) return false;
      const auto count = static_cast<std::int16_t>(Load16(countBytes, 0));
      const auto n = static_cast<std::uint32_t>(count);
      if (count <= 0 || Limit - Out < n) return false;
      const auto bytes = TableBytes(at + 2, n, true);
      if (bytes.empty()) return false;
      Expand(at, bytes, 0, n);
      used = 2 + n;
    }
    at += used;
  }
  return true;
}

}  // namespace

Load LoadCopyQmDisk() {
  // The file is read through the window once from start to end (a mapping of it costs as
  // much, every page of it being looked at).
  OpenTableSource(Image.FileSize, false);
  ClearRecords();
  const auto bytes = TableBytes(0, kCopyQmHeaderSize, true);
  if (bytes.size() != kCopyQmHeaderSize) return RejectImage();
  std::array<std::uint8_t, kCopyQmHeaderSize> header;
  std::copy(bytes.begin(), bytes.end(), header.begin());
  std::uint8_t sum = 0;
  for (const std::uint8_t b : header) sum = static_cast<std::uint8_t>(sum + b);
  SectorSize = Load16(header, kCopyQmSectorSize);
  TrackSectors = Load16(header, kCopyQmSectors);
  Heads = Load16(header, kCopyQmHeads);
  FirstNumber = header[kCopyQmFirstSector] + 1u;
  const std::uint32_t stored = header[kCopyQmStoredCylinders];
  const std::uint32_t cylinders = header[kCopyQmCylinders];
  const std::uint32_t streamAt = kCopyQmHeaderSize + Load16(header, kCopyQmCommentLength);
  if (header[0] != 'C' || header[1] != 'Q' || header[2] != 0x14 || sum != 0 || SectorSize < 128 ||
      SectorSize > Pending.size() || kChunkBytes % SectorSize != 0 || (SectorSize & (SectorSize - 1)) != 0 || TrackSectors == 0 ||
      TrackSectors > kCopyQmMostSectors || (Heads != 1 && Heads != 2) || cylinders == 0 ||
      cylinders > kCopyQmMostCylinders || stored > cylinders || streamAt > Image.FileSize ||
      FirstNumber + TrackSectors - 1 > 0xFF)
    return RejectImage();
  // At most 90 x 2 x 63 x 8192 bytes, bounded by what a floppy disk's file expands to.
  Limit = std::min<std::uint64_t>(std::uint64_t{cylinders} * Heads * TrackSectors * SectorSize, kMostStreamBytes);
  Out = 0;
  Crc = 0;
  ChunkFill = 0;
  NextStart = 0;
  LazyCount = 0;
  const bool walked = WalkStream(streamAt);
  // The last chunk: its bytes are checked, and a sector that it holds in part is not there.
  if (walked) FlushChunk();
  if (!walked || Crc != Load32(header, kCopyQmCrc)) return RejectImage();
  // The stream ends within a track: the rest of its sectors are not there.
  const std::uint32_t trackBytes = TrackSectors * SectorSize;
  if (Out % trackBytes != 0) {
    for (std::uint32_t index = Out / SectorSize; index < (Out / trackBytes + 1) * TrackSectors; ++index) AddSector(index, 0);
  }
  UseSectorDecoder(GatherLazy);
  return PlaceRecords();
}


std::uint32_t CopyQmCrc(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  const auto& t = CrcTables;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  // Sixteen bytes at a time, each looked up by itself (the byte loads are cheaper than
  // taking words apart).
  for (; left >= 16; left -= 16, p += 16) {
    crc = t[15][(crc ^ p[0]) & 0xFF] ^ t[14][((crc >> 8) ^ p[1]) & 0xFF] ^ t[13][((crc >> 16) ^ p[2]) & 0xFF] ^
          t[12][(crc >> 24) ^ p[3]] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^
          t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
  }
  for (; left > 0; --left, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}
