#include "image/packed.h"

#include <cstddef>
#include <cstdlib>
#include <string>

#include <libdsk.h>

#include "image/discovery.h"
#include "image/geometry.h"
#include "image/sector_table.h"
#include "platform/dos.h"

namespace {

// The decoded sectors, one after the other in the order read. Offsets into it are table
// entries, so the first byte is never a sector's (an entry of 0 is no sector). Room for every
// sector of the largest disk twice over: records of other sizes and repeated numbers too.
constexpr std::size_t kFirstSector = 16;
std::array<std::uint8_t, kFirstSector + 2 * MostDiskBytes()> Decoded;
std::size_t DecodedEnd = kFirstSector;

// libdsk reports the progress of long work through these; the console gets none of it.
void Silent(const char*) {}
void SilentEnd() {}

// Reads every sector that a track's identifiers name into Decoded and the record list.
void ReadTrack(DSK_PDRIVER disk, DSK_GEOMETRY geometry, dsk_pcyl_t cylinder, dsk_phead_t head) {
  dsk_psect_t count = 0;
  DSK_FORMAT* ids = nullptr;
  const std::uint32_t track = cylinder * 2 + head;
  if (dsk_ptrackids(disk, &geometry, cylinder, head, &count, &ids) != DSK_ERR_OK || ids == nullptr) {
    std::free(ids);
    return;  // no track there
  }
  MarkTrackSeen(track, false);
  for (dsk_psect_t k = 0; k < count; ++k) {
    const std::size_t size = ids[k].fmt_secsize;
    const auto sector = static_cast<std::uint8_t>(ids[k].fmt_sector);
    if (size > 0xFFFF || Decoded.size() - DecodedEnd < size) {
      AddRecord(track, sector, static_cast<std::uint32_t>(size), 0, kRecordNoData);
      continue;
    }
    geometry.dg_secsize = size;
    const bool read = dsk_pread(disk, &geometry, Decoded.data() + DecodedEnd, cylinder, head, ids[k].fmt_sector) == DSK_ERR_OK;
    AddRecord(track, sector, static_cast<std::uint32_t>(size), read ? static_cast<std::uint32_t>(DecodedEnd) : 0,
              read ? kRecordGood : kRecordNoData);
    if (read) DecodedEnd += size;
  }
  std::free(ids);
}

}  // namespace

bool IsPackedFile(std::span<const std::uint8_t> lead) {
  if (lead.size() < 3) return false;
  const bool teledisk = (lead[0] == 'T' && lead[1] == 'D') || (lead[0] == 't' && lead[1] == 'd');
  const bool copyqm = lead[0] == 'C' && lead[1] == 'Q' && lead[2] == 0x14;
  return teledisk || copyqm;
}

std::uint8_t LoadPackedDisk() {
  OpenTableSource(0, false);
  ClearRecords();
  DecodedEnd = kFirstSector;
  const char* const driver = ImageLeadBytes[0] == 'C' ? "copyqm" : "tele";
  // The advanced-compression TeleDisk file is unpacked by libdsk's own decompressor first.
  const char* const compression = ImageLeadBytes[0] == 't' ? "tdlzh" : nullptr;

  dsk_reportfunc_set(Silent, SilentEnd);
  DosMuteErrorStream();
  DSK_PDRIVER disk = nullptr;
  const std::string name = DosHandleHostName(ImageHandle);
  bool opened = dsk_open(&disk, name.c_str(), driver, compression) == DSK_ERR_OK;
  DSK_GEOMETRY geometry{};
  if (opened) {
    // The geometry that libdsk takes from the boot sector is not trusted (it may fail, too):
    // every track index there can be is asked for its sectors.
    dsk_getgeom(disk, &geometry);
    geometry.dg_cylinders = kTableTracks / 2;
    geometry.dg_heads = 2;
    for (dsk_pcyl_t cylinder = 0; cylinder < kTableTracks / 2; ++cylinder) {
      for (dsk_phead_t head = 0; head < 2; ++head) ReadTrack(disk, geometry, cylinder, head);
    }
    dsk_close(&disk);
  }
  DosUnmuteErrorStream();
  if (!opened) {
    RejectImage();
    return 1;
  }
  UseMemorySource(std::span(Decoded).first(DecodedEnd));
  return PlaceRecords();
}
