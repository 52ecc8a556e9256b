// The open image: its file (path and handle) and, in one instance, its facts: the form that
// the probe told, the medium and its geometry, the layout of its file system, the track map
// (a headered image's header, or the one the other forms build), the first bytes of the file
// and the sector table of the forms read through it. `Image` is how every part reads it;
// image/ alone writes it, through `ImageState`, and ResetLoadedImage forgets it before the
// next image. Below everything of image/ but the media table.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/media.h"
#include "platform/dos.h"

// The path of the open image file (holds the image specification on entry to OpenNextImage)
// and its handle. Written by image/discovery and by the driver, which closes the image.
extern std::string ImagePath;
extern DosHandle ImageHandle;

// The form of the open image, told once by the probe (image/forms) from its size and first bytes.
enum class ImageForm : std::uint8_t {
  Raw,            // the disk's sectors alone, at a raw size
  LeadingHeader,  // a raw disk behind a 4096-byte header
  Headered,       // the media byte and track flags, then the stored tracks
  Dim,            // a DIM header, then the stored tracks
  Fdi,            // an FDI header stating the disk and its own size, then the raw disk
  Dip,            // a DIP header, then a raw 2HD disk of 8 x 1024
  D88,            // records: read through the sector table from here on
  Nfd,
  Imd,
  TeleDisk,
  CopyQm,
  Hfe,
  Fdd,
};

// True for the forms whose sectors are read through the sector table.
constexpr bool IsRecordForm(ImageForm form) { return form >= ImageForm::D88; }

// The layout of the file system on the medium: the medium's fixed one; the one a parameter
// block sets; or the padded 640 KB layout, 8 sectors a track kept in 9 slots, the ninth of
// every track padding (a headered 2DD image whose ninth stored sector is all 0xE5).
enum class ImageLayout : std::uint8_t { Fixed, ParameterBlock, Padded640 };

// The track flags of a headered image's header, and the tracks the map in memory holds: as
// many as the largest disk has (DMF 1.72 MB, 82 cylinders).
inline constexpr std::size_t kTrackFlags = 161;
inline constexpr std::size_t kMapTracks = 164;
inline constexpr std::uint16_t kHeaderSize = 162;
inline constexpr std::uint16_t kLeadingHeaderSize = 4096;
inline constexpr std::uint16_t kDimHeaderSize = 256;
inline constexpr std::uint16_t kDipHeaderSize = 256;

// Track map flags. A headered image holds only the first two; a disk read through the sector
// table sets the third for a track that it stores with sectors missing, of another size, or
// with an error.
inline constexpr std::uint8_t kTrackAbsent = 0;
inline constexpr std::uint8_t kTrackStored = 1;
inline constexpr std::uint8_t kTrackDamaged = 2;

// The first bytes of the file that the probe reads (when no raw size alone settles the form),
// as many as it holds up to the size of a D88 header: every form's header is taken from them.
inline constexpr std::size_t kLeadBytes = 0x2B0;

inline constexpr std::size_t kTableSectors = MostTableSectors();

// An entry of the sector table: 0 for a sector that the disk does not hold readable; a sector
// that holds one byte value throughout (IMD keeps such a sector as that byte alone) is
// kFillEntry with the byte in the low eight bits; any other entry is the offset of the
// sector's data in the table's source, which is below kFillEntry.
inline constexpr std::uint32_t kFillEntry = 0x80000000u;

struct LoadedImage {
  ImageForm Form = ImageForm::Raw;
  std::uint8_t MediaType = 0;  // 0 not yet known, or a row of MediaTable
  ImageLayout Layout = ImageLayout::Fixed;
  GeometryRecord Geometry{};
  std::uint32_t FileSize = 0;  // as the probe found it (0 when its end could not be found)
  std::uint16_t FdiHeaderSize = 0;  // an FDI file's header, which states its own size
  std::array<std::uint8_t, kMapTracks> TrackMap{};  // kTrackStored, kTrackAbsent, kTrackDamaged
  // 1 when every track of the medium is stored whole (recovery of deleted files needs it).
  std::uint8_t Complete = 0;
  std::uint16_t LeadLength = 0;
  std::array<std::uint8_t, kLeadBytes> Lead{};
  std::array<std::uint32_t, kTableSectors> Table{};  // by logical sector, for the record forms
  // The sectors of the table whose data the disk holds as read with an error (a data CRC
  // error): used as they are, and told apart by the catalogue.
  std::bitset<kTableSectors> TableErrors;
};

extern LoadedImage ImageState;          // image/ alone writes it (all zero until the first reset)
inline const LoadedImage& Image = ImageState;  // everyone reads it

// Forgets the last image: the raw form, no medium, every track stored (until a form's header
// or walk says otherwise), no first bytes read.
void ResetLoadedImage();

// File offset of the boot sector in the open image's form.
constexpr std::uint16_t FormDataOffset(ImageForm form) {
  switch (form) {
    case ImageForm::LeadingHeader:
      return kLeadingHeaderSize;
    case ImageForm::Headered:
      return kHeaderSize;
    case ImageForm::Dim:
      return kDimHeaderSize;
    case ImageForm::Dip:
      return kDipHeaderSize;
    default:
      return 0;
  }
}
inline std::uint16_t ImageDataOffset() {
  return Image.Form == ImageForm::Fdi ? Image.FdiHeaderSize : FormDataOffset(Image.Form);
}

// The first bytes as the probe read them.
inline std::span<const std::uint8_t> ImageLead() { return std::span(Image.Lead).first(Image.LeadLength); }

// True when `lead`, a file's first bytes, holds `text` at `at`: a form's signature.
inline bool LeadHolds(std::span<const std::uint8_t> lead, std::string_view text, std::size_t at = 0) {
  return lead.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), lead.begin() + static_cast<std::ptrdiff_t>(at));
}

// What every loader of image/ answers, from one read of the boot area to the whole image:
// Loaded, or Refused once RejectImage has reported the image and closed it (the caller does
// nothing more with it but hand the answer on). The one convention of image/'s loaders; a
// step with more outcomes than these two has a scoped enum of its own.
enum class [[nodiscard]] Load : bool { Loaded, Refused };

// Refuses the open image: message (2) with its path (ReportBadImage), ExitStatus 2, and the
// image closed. Answers Load::Refused, for the loader to hand on.
Load RejectImage();
