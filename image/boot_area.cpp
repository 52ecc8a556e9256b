#include "image/boot_area.h"

#include <algorithm>
#include <span>

#include "image/addressing.h"
#include "image/bpb_layout.h"
#include "image/fat_table.h"
#include "image/forms.h"
#include "image/geometry.h"

namespace {

// The boot area of a fixed layout (boot sector, both FAT copies, root directory: they lie one
// after the other from the boot sector's place on) is read in one piece and shared out.
std::array<std::uint8_t, 33 * 512> BootArea;  // the largest fixed layout, 2HD 1.44 MB

// Reads `count` sectors from logical sector `first` on into BootArea. Refused after a short
// read (message (2)).
Load ReadBootArea(std::uint32_t first, std::uint32_t count) {
  return ReadSectorsOrReject(first, std::span(BootArea).first(count * Image.Geometry.SectorSize));
}

void Share(std::uint32_t sector, std::uint32_t count, std::span<std::uint8_t> into) {
  const std::uint32_t size = Image.Geometry.SectorSize;
  std::copy_n(BootArea.begin() + sector * size, count * size, into.begin());
}

// The padded layout keeps its eighth logical sector of every track in slot 8 and leaves
// the ninth slot for padding of 0xE5 bytes. Re-reads the FAT and root directory around it.
Load SwitchToPadded640() {
  UsePadded640Layout();
  // Slots 1 and 2 the FAT, 3 and 4 its second copy, 5 to 7 and (past the padding in slot 8)
  // 9 to 12 the root directory.
  if (ReadBootArea(1, 12) == Load::Refused) return Load::Refused;
  Share(0, 2, FatBuffer);
  Share(4, 3, RootDirBuffer);
  Share(8, 4, std::span(RootDirBuffer).subspan(3 * Image.Geometry.SectorSize));
  return Load::Loaded;
}

// A disk read through the sector table: its boot area is gathered from its sectors.
Load LoadTableBootArea() {
  const GeometryRecord& g = Image.Geometry;
  if (Medium(Image.MediaType).BlockOnly) return LoadBootSectorLayout();
  const std::uint32_t sector = g.SectorSize;
  if (ReadSectorsOrReject(0, std::span(BootSector).first(sector)) == Load::Refused ||
      ReadSectorsOrReject(1, std::span(FatBuffer).first(sector * g.FatSectors)) == Load::Refused ||
      ReadSectorsOrReject(1 + 2u * g.FatSectors, std::span(RootDirBuffer).first(sector * g.RootDirSectors)) ==
          Load::Refused)
    return Load::Refused;
  return ApplyBootSectorLayout();
}

// The boot area of the raw and headered forms, read from the boot sector's place on.
Load LoadStoredBootArea() {
  // The file's size is the one the probe found at its end.
  const std::uint32_t dataSize = Image.FileSize - ImageDataOffset();
  if (ApplyMediaGeometry() == Load::Refused) return Load::Refused;

  const GeometryRecord& g = Image.Geometry;
  const auto tracks = std::span(Image.TrackMap).first(g.TrackCount);
  if (std::find(tracks.begin(), tracks.end(), kTrackAbsent) != tracks.end()) ImageState.Complete = 0;
  // A map with absent tracks in a file long enough for all of them stores every track.
  if (Image.Complete == 0 && dataSize == Medium(Image.MediaType).RawSize) {
    ImageState.TrackMap.fill(kTrackStored);
    ImageState.Complete = 1;
  }
  if (Medium(Image.MediaType).BlockOnly) return LoadBootSectorLayout();

  // Read from the first stored sectors on: the boot area lies in the first tracks. The
  // second FAT copy comes along in the one read but is never used.
  const std::uint32_t rootSector = 1 + 2u * g.FatSectors;
  if (ReadBootArea(0, rootSector + g.RootDirSectors) == Load::Refused) return Load::Refused;
  Share(0, 1, BootSector);
  Share(1, g.FatSectors, FatBuffer);
  Share(rootSector, g.RootDirSectors, RootDirBuffer);

  // In a headered 2DD image, the ninth stored sector (data offset 4096) being all 0xE5 marks
  // the padded 640 KB layout; for both media it lies at this offset of the root directory.
  const std::uint8_t type = Image.MediaType;
  if (Image.Form == ImageForm::Headered && (type == Media2DD640 || type == Media2DD720)) {
    const auto ninth = std::span(RootDirBuffer).subspan((5 - type) * 1024 + 512, 512);
    if (std::all_of(ninth.begin(), ninth.end(), [](std::uint8_t b) { return b == 0xE5; }))
      return SwitchToPadded640();
  }
  return ApplyBootSectorLayout();
}

}  // namespace

Load LoadBootArea() {
  if (LoadImageForm() == Load::Refused) return Load::Refused;
  if (IsRecordForm(Image.Form)) return LoadTableBootArea();
  if (LoadStoredBootArea() == Load::Refused) return Load::Refused;
  // Its reads take no left-out track into account: where one lies among the tracks of the
  // boot sector, the FAT copies or the root directory as the layout places them, the bytes
  // read there are a later track's, and the disk cannot be read.
  const GeometryRecord& g = Image.Geometry;
  if (!FirstSectorsAreStored(g.ReservedSectors + std::uint32_t{g.FatCopies} * g.FatSectors + g.RootDirSectors))
    return RejectImage();
  return Load::Loaded;
}
