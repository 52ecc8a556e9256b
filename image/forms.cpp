#include "image/forms.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "image/d88.h"
#include "image/dim.h"
#include "image/fdd.h"
#include "image/hfe.h"
#include "image/imd.h"
#include "image/loaded.h"
#include "image/nfd.h"
#include "image/packed.h"
#include "image/pc98_forms.h"
#include "image/teledisk.h"

namespace {

// The header of a TeleDisk file ends with TeleDisk's check of its first ten bytes.
constexpr std::size_t kTeleHeaderCrc = 10;
bool TeleDiskHeaderHolds(std::span<const std::uint8_t> lead) {
  return lead.size() >= kTeleHeaderCrc + 2 && TeleDiskCrc(lead.first(kTeleHeaderCrc)) == Load16(lead, kTeleHeaderCrc);
}

// The bytes of a CopyQM file's header add up to 0 (modulo 256).
constexpr std::size_t kCopyQmHeaderSize = 133;
bool CopyQmHeaderHolds(std::span<const std::uint8_t> lead) {
  if (lead.size() < kCopyQmHeaderSize) return false;
  const auto header = lead.first(kCopyQmHeaderSize);
  return (std::accumulate(header.begin(), header.end(), 0u) & 0xFF) == 0;
}

// An IMD file begins with a line of text: "IMD ", printable characters, then the line's end
// (or the comment's) within the first bytes.
bool ImdHeaderHolds(std::span<const std::uint8_t> lead) {
  const auto text = lead.subspan(std::min<std::size_t>(4, lead.size()));
  const auto end = std::find_if(text.begin(), text.end(), [](std::uint8_t b) { return b < 0x20 || b > 0x7E; });
  return LeadHolds(lead, "IMD ") && end != text.end() && (*end == '\r' || *end == '\n' || *end == 0x1A);
}

// The form of a file that no raw size matched, from `lead`, its first bytes (as many as it
// holds, up to kLeadBytes), and its size (nullopt when unknown). The D88 header is told by its
// structure; a D88 disk whose name begins like a signature stays a D88 disk.
ImageForm FormOfFirstBytes(std::span<const std::uint8_t> lead, std::optional<std::uint32_t> size) {
  if (size && IsD88File(lead, *size)) return ImageForm::D88;
  if (IsNfdFile(lead)) return ImageForm::Nfd;
  if (LeadHolds(lead, "IMD ")) return ImageForm::Imd;
  if (IsTeleDiskFile(lead)) return ImageForm::TeleDisk;
  if (IsCopyQmFile(lead)) return ImageForm::CopyQm;
  if (IsHfeFile(lead)) return ImageForm::Hfe;
  if (IsFddFile(lead)) return ImageForm::Fdd;
  if (IsDimFile(lead)) return ImageForm::Dim;
  return ImageForm::Headered;
}

// A raw disk behind a header of its own, in a file taken so far for one behind the 4096-byte
// header or for a headered image: an FDI header states the disk's geometry and its own size
// (no medium, so that the file is refused, where the file's size denies it); a DIP file is
// known by its size.
void ProbeDiskHeader(std::span<const std::uint8_t> lead, std::optional<std::uint32_t> size) {
  if (!size || (Image.Form != ImageForm::LeadingHeader && Image.Form != ImageForm::Headered)) return;
  std::uint8_t type = 0;
  std::uint16_t header = 0;
  const FdiReading fdi = ReadFdiHeader(lead, *size, type, header);
  if (fdi != FdiReading::None) {
    ImageState.Form = ImageForm::Fdi;
    ImageState.MediaType = fdi == FdiReading::Disk ? type : 0;
    ImageState.FdiHeaderSize = header;
  } else if (Image.Form == ImageForm::Headered && IsDipSize(*size)) {
    ImageState.Form = ImageForm::Dip;
    ImageState.MediaType = Media2HD8;
  }
}

// A headered image's header: the media byte, then one flag for each of the first kTrackFlags
// tracks. The probe has read the file's first bytes; a file shorter than the header is
// refused as a short read of it.
Load LoadHeader() {
  if (Image.LeadLength < kHeaderSize) return RejectImage();
  ImageState.MediaType = Image.Lead[0];
  std::copy_n(Image.Lead.begin() + 1, kTrackFlags, ImageState.TrackMap.begin());
  return Load::Loaded;
}

}  // namespace

bool HoldsFormHeader(std::span<const std::uint8_t> lead, std::uint32_t size) {
  if (IsD88File(lead, size) || IsNfdFile(lead)) return true;
  if (LeadHolds(lead, "IMD ")) return ImdHeaderHolds(lead);
  if (IsTeleDiskFile(lead) || IsCopyQmFile(lead)) return TeleDiskHeaderHolds(lead) || CopyQmHeaderHolds(lead);
  if (IsHfeFile(lead) || IsFddFile(lead)) return true;
  return IsDimFile(lead) && DimMediaType(lead[kDimMedia]) != 0;
}

void ProbeImage() {
  // A size the host cannot tell matches nothing: the file is taken as headered.
  const std::optional<std::uint32_t> size = DosFileSize(ImageHandle);
  ImageState.FileSize = size.value_or(0);
  std::uint8_t matched = 0;
  for (std::uint8_t type = 1; type < kMediaTypes && size; ++type) {
    if (*size == MediaTable[type].RawSize) {
      matched = type;
      ImageState.Form = ImageForm::Raw;
    } else if (*size == MediaTable[type].RawSize + kLeadingHeaderSize) {
      matched = type;
      ImageState.Form = ImageForm::LeadingHeader;
    }
  }
  ImageState.MediaType = matched;

  // The first bytes tell the other forms apart. A failed read leaves none, and the header of
  // a headered image then comes up short as a failed read of it did; a file of a raw size is
  // longer than the bytes read, so a short read of it is a failed one too. A raw size is no
  // proof of a raw disk: a file of another form may be as long, and a boot sector never
  // begins as their headers do, signature and check together.
  const std::int32_t got = DosReadAt(ImageHandle, 0, ImageState.Lead);
  ImageState.LeadLength = static_cast<std::uint16_t>(got > 0 ? got : 0);
  const std::span<const std::uint8_t> lead = ImageLead();
  if (matched == 0 || Image.LeadLength < kLeadBytes || HoldsFormHeader(lead, *size)) {
    ImageState.MediaType = 0;
    ImageState.Form = FormOfFirstBytes(lead, size);
  }
  ProbeDiskHeader(lead, size);
}

Load LoadImageForm() {
  switch (Image.Form) {
    case ImageForm::Raw:
    case ImageForm::LeadingHeader:
      return Load::Loaded;
    case ImageForm::Headered:
      return LoadHeader();
    case ImageForm::Dim:
      return LoadDimHeader();
    case ImageForm::Fdi:
    case ImageForm::Dip:
      return Load::Loaded;
    case ImageForm::D88:
      return LoadD88Disk();
    case ImageForm::Nfd:
      return LoadNfdDisk();
    case ImageForm::Imd:
      return LoadImdDisk();
    case ImageForm::TeleDisk:
    case ImageForm::CopyQm:
      return LoadPackedDisk();
    case ImageForm::Hfe:
      return LoadHfeDisk();
    case ImageForm::Fdd:
      return LoadFddDisk();
  }
  return Load::Loaded;
}
