#include "image/packed.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libdsk.h>

#include "image/placement.h"
#include "platform/dos.h"

namespace {

// libdsk runs in a child process (it does not stand every damaged file: a CopyQM file cut
// short crashes it), which leaves what it decoded in a block shared with this process:
//   the tracks seen (one byte each), the record count (4 bytes), the records (kRecordBytes
//   each: track, sector, state, a spare byte, size, data offset in the block), then the data
//   of the sectors read, one after the other.
// Room for every sector of the largest disk twice over: records of other sizes and repeated
// numbers too.
constexpr std::size_t kCountAt = kTableTracks;
constexpr std::size_t kRecordsAt = kCountAt + 4;
constexpr std::size_t kRecordBytes = 12;
constexpr std::size_t kMostRecords = kMostTableRecords;
// A track read whole holds no more sectors than this (the numbers 1 to 255 at most).
constexpr std::size_t kMostTrackSectors = 255;
constexpr std::size_t kDataAt = kRecordsAt + kMostRecords * kRecordBytes;
constexpr std::size_t kBlockSize = kDataAt + 2 * MostDiskBytes();
constexpr std::uint32_t kMostFileSize = 4 * MostDiskBytes();
// A decode that takes longer than this is a hang: the disk is refused.
constexpr unsigned kMostSeconds = 20;

std::span<std::uint8_t> Block;

void Put32(std::size_t at, std::uint32_t value) { std::memcpy(Block.data() + at, &value, 4); }
std::uint32_t Get32(std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, Block.data() + at, 4);
  return value;
}

// libdsk reports the progress of long work through these; the console gets none of it.
void Silent(const char*) {}
void SilentEnd() {}

// The child's records.
std::uint32_t Count = 0;
std::size_t DataEnd = kDataAt;

void Keep(std::uint32_t track, std::uint32_t sector, std::size_t size, std::uint32_t entry, std::uint8_t state) {
  if (Count == kMostRecords) return;
  const std::size_t at = kRecordsAt + Count * kRecordBytes;
  Block[at] = static_cast<std::uint8_t>(track);
  Block[at + 1] = static_cast<std::uint8_t>(sector);
  Block[at + 2] = state;
  Put32(at + 4, static_cast<std::uint32_t>(size));
  Put32(at + 8, entry);
  ++Count;
}

// Reads a track whose identifiers name the sectors base to base + count - 1 once each, all of
// one size, in one read of the whole track (libdsk then looks the track up once, not once a
// sector). False when they are not such sectors or the read fails: one of them may be
// unreadable, and the sectors are read one at a time.
bool ReadWholeTrack(DSK_PDRIVER disk, DSK_GEOMETRY geometry, dsk_pcyl_t cylinder, dsk_phead_t head,
                    std::span<const DSK_FORMAT> ids) {
  const std::size_t size = ids[0].fmt_secsize;
  dsk_psect_t base = ids[0].fmt_sector;
  for (const DSK_FORMAT& id : ids) base = std::min(base, id.fmt_sector);
  std::bitset<256> seen;
  for (const DSK_FORMAT& id : ids) {
    if (id.fmt_secsize != size || id.fmt_sector - base >= ids.size() || seen.test(id.fmt_sector - base)) return false;
    seen.set(id.fmt_sector - base);
  }
  if (base > 0xFF || size > 0xFFFF || (Block.size() - DataEnd) / size < ids.size()) return false;
  geometry.dg_secsize = size;
  geometry.dg_secbase = base;
  geometry.dg_sectors = static_cast<dsk_psect_t>(ids.size());
  if (dsk_ptread(disk, &geometry, Block.data() + DataEnd, cylinder, head) != DSK_ERR_OK) return false;
  const std::uint32_t track = cylinder * 2 + head;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::size_t at = DataEnd + (ids[k].fmt_sector - base) * size;
    Keep(track, ids[k].fmt_sector, size, static_cast<std::uint32_t>(at), kRecordGood);
  }
  DataEnd += ids.size() * size;
  return true;
}

// Reads every sector that a track's identifiers name.
void ReadTrack(DSK_PDRIVER disk, DSK_GEOMETRY geometry, dsk_pcyl_t cylinder, dsk_phead_t head) {
  dsk_psect_t count = 0;
  DSK_FORMAT* ids = nullptr;
  const std::uint32_t track = cylinder * 2 + head;
  if (dsk_ptrackids(disk, &geometry, cylinder, head, &count, &ids) != DSK_ERR_OK || ids == nullptr) {
    std::free(ids);
    return;  // no track there
  }
  Block[track] = 1;
  if (count > 0 && count <= kMostTrackSectors && ReadWholeTrack(disk, geometry, cylinder, head, std::span(ids, count))) {
    std::free(ids);
    return;
  }
  for (dsk_psect_t k = 0; k < count; ++k) {
    const std::size_t size = ids[k].fmt_secsize;
    const dsk_psect_t sector = ids[k].fmt_sector;
    bool read = false;
    if (size <= 0xFFFF && Block.size() - DataEnd >= size) {
      geometry.dg_secsize = size;
      read = dsk_pread(disk, &geometry, Block.data() + DataEnd, cylinder, head, sector) == DSK_ERR_OK;
    }
    Keep(track, sector > 0xFF ? 0 : sector, size, read ? static_cast<std::uint32_t>(DataEnd) : 0,
         read ? kRecordGood : kRecordNoData);
    if (read) DataEnd += size;
  }
  std::free(ids);
}

// The child's work: open the file with the driver its first bytes name, read every track
// index there can be, close it.
bool Decode() {
  const char* const driver = Image.Form == ImageForm::CopyQm ? "copyqm" : "tele";
  // The advanced-compression TeleDisk file is unpacked by libdsk's own decompressor first.
  const char* const compression = Image.Lead[0] == 't' ? "tdlzh" : nullptr;
  dsk_reportfunc_set(Silent, SilentEnd);
  DSK_PDRIVER disk = nullptr;
  // libdsk opens the file for writing when it can: this process is forbidden to, or else
  // libdsk gets a copy of its own.
  std::string name = DosReadOnlyName(ImageHandle);
  if (name.empty()) name = DosPrivateCopyName(ImageHandle);
  if (name.empty() || dsk_open(&disk, name.c_str(), driver, compression) != DSK_ERR_OK) return false;
  // The geometry that libdsk takes from the boot sector is not trusted (and may be missing):
  // every track index is asked for its sectors.
  DSK_GEOMETRY geometry{};
  dsk_getgeom(disk, &geometry);
  geometry.dg_cylinders = kTableTracks / 2;
  geometry.dg_heads = 2;
  Count = 0;
  DataEnd = kDataAt;
  for (dsk_pcyl_t cylinder = 0; cylinder < kTableTracks / 2; ++cylinder) {
    for (dsk_phead_t head = 0; head < 2; ++head) ReadTrack(disk, geometry, cylinder, head);
  }
  Put32(kCountAt, Count);
  dsk_close(&disk);
  return true;
}

}  // namespace

bool IsTeleDiskFile(std::span<const std::uint8_t> lead) {
  return lead.size() >= 3 && ((lead[0] == 'T' && lead[1] == 'D') || (lead[0] == 't' && lead[1] == 'd'));
}

bool IsCopyQmFile(std::span<const std::uint8_t> lead) {
  return lead.size() >= 3 && lead[0] == 'C' && lead[1] == 'Q' && lead[2] == 0x14;
}

std::uint8_t LoadPackedDisk() {
  OpenTableSource(0, false);
  ClearRecords();
  // A file of a floppy disk is a few megabytes at most, even with every sector stored
  // plainly behind its header: a larger one is no such file, and would be copied whole.
  if (Image.FileSize > kMostFileSize) {
    RejectImage();
    return 1;
  }
  Block = DosSharedBlock(kBlockSize);
  // The tracks seen and the record count start at none: the records past the count that the
  // child writes are never read.
  if (!Block.empty()) std::fill_n(Block.begin(), kRecordsAt, 0);
  if (Block.empty() || !DosRunApart(Decode, kMostSeconds)) {
    RejectImage();
    return 1;
  }
  // The block is the child's: nothing in it is trusted beyond its own bounds.
  const std::uint32_t count = std::min<std::uint32_t>(Get32(kCountAt), kMostRecords);
  for (std::size_t t = 0; t < kTableTracks; ++t) {
    if (Block[t] != 0) MarkTrackSeen(static_cast<std::uint32_t>(t), false);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = kRecordsAt + i * kRecordBytes;
    const std::uint32_t size = Get32(at + 4);
    const std::uint32_t entry = Get32(at + 8);
    const bool inside = entry >= kDataAt && entry <= Block.size() && size <= Block.size() - entry;
    const std::uint8_t state = inside && Block[at + 2] == kRecordGood ? kRecordGood : kRecordNoData;
    AddRecord(Block[at], Block[at + 1], size, inside ? entry : 0, state);
  }
  UseMemorySource(Block);
  return PlaceRecords();
}
