// Image forms and geometry: the media types, the sizes and first bytes that tell a raw image
// from a D88 or a headered one, the header with its track map, and the geometry derived from
// the media type. Owns ImageHeader, ImageDataOffset, ImageFileSize, ImageLeadBytes and
// ImageGeometry; the probe asks image/forms which form a file of no raw size, or one whose
// first bytes hold another form, has; RejectImage closes the image.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::uint8_t Media2HD8 = 1;
inline constexpr std::uint8_t Media2HD15 = 2;
inline constexpr std::uint8_t Media2HD144 = 3;
inline constexpr std::uint8_t Media2DD640 = 4;
inline constexpr std::uint8_t Media2DD720 = 5;
inline constexpr std::uint8_t Media2D320 = 6;
inline constexpr std::uint8_t Media2D360 = 7;
inline constexpr std::uint8_t Media2DD640Padded = 0x0C;  // 640 KB file system in 9-slot tracks
// Disks known by their raw size and a parameter block that describes exactly that disk; no
// headered image holds them.
inline constexpr std::uint8_t Media1D160 = 8;
inline constexpr std::uint8_t Media1D180 = 9;
inline constexpr std::uint8_t MediaDmf168 = 10;
inline constexpr std::uint8_t MediaDmf172 = 11;
inline constexpr std::uint8_t Media2ED288 = 13;
inline constexpr std::size_t kMediaTypes = 14;  // table rows, indexed by the media type

// The track flags of a headered image's header, and the tracks the map in memory holds: as
// many as the largest disk has (DMF 1.72 MB, 82 cylinders).
inline constexpr std::size_t kTrackFlags = 161;
inline constexpr std::size_t kMapTracks = 164;
inline constexpr std::uint16_t kHeaderSize = 162;
inline constexpr std::uint16_t kLeadingHeaderSize = 4096;

// Track map flags. A headered image holds only the first two; a disk read through the sector
// table sets the third for a track that it stores with sectors missing, of another size, or
// with an error.
inline constexpr std::uint8_t kTrackAbsent = 0;
inline constexpr std::uint8_t kTrackStored = 1;
inline constexpr std::uint8_t kTrackDamaged = 2;

// The media type and track map of the open image: a headered image's header (its media type
// byte, then its kTrackFlags flags), or the one built for the other forms (every track stored).
struct ImageHeaderRecord {
  std::uint8_t MediaType;                         // 0 not yet known, or a row of GeometryTable
  std::array<std::uint8_t, kMapTracks> TrackMap;  // kTrackStored, kTrackAbsent, kTrackDamaged
};

extern ImageHeaderRecord ImageHeader;

// File offset of the boot sector: 0 raw, 4096 behind a leading header, 162 headered.
extern std::uint16_t ImageDataOffset;

// The size of the open image file as the probe found it (0 when its end could not be found).
extern std::uint32_t ImageFileSize;

// The first bytes of the file, as many as it holds up to the size of a D88 header: the probe
// reads them once to tell the forms apart, and the header of a headered image is taken from
// them.
inline constexpr std::size_t kLeadBytes = 0x2B0;
extern std::array<std::uint8_t, kLeadBytes> ImageLeadBytes;
extern std::uint16_t ImageLeadLength;
// The first bytes as the probe read them, which every form's header is taken from.
inline std::span<const std::uint8_t> ImageLead() { return std::span(ImageLeadBytes).first(ImageLeadLength); }

// True when `lead`, a file's first bytes, holds `text` at `at`: a form's signature.
inline bool LeadHolds(std::span<const std::uint8_t> lead, std::string_view text, std::size_t at = 0) {
  return lead.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), lead.begin() + static_cast<std::ptrdiff_t>(at));
}

// The media's geometry and the file system's layout on it. The layout is the media type's
// fixed one unless the boot sector's parameter block sets another (image/bpb_layout).
struct GeometryRecord {
  std::uint8_t TrackCount;
  std::uint16_t SectorSize;
  std::uint16_t ClusterSize;
  std::uint8_t SectorsPerCluster;
  std::uint8_t SectorsPerTrack;  // also the track stride in the image file
  std::uint16_t FatSectors;      // of one FAT copy
  std::uint16_t RootDirSectors;
  std::uint16_t ReservedSectors = 1;  // before the first FAT: the boot sector
  std::uint8_t FatCopies = 2;
  std::uint16_t LayoutSectors = 0;  // sectors the file system spans; 0: TrackCount x SectorsPerTrack
  // 1: the media has no layout of its own; the parameter block sets it (image/bpb_layout).
  std::uint8_t LayoutFromBoot = 0;
};

extern GeometryRecord ImageGeometry;

// Raw image sizes indexed by media type (0 for entry 0 and the padded layout: no raw size).
inline constexpr std::array<std::uint32_t, kMediaTypes> RawImageSizes = {
    0, 1261568, 1228800, 1474560, 655360, 737280, 327680, 368640, 163840, 184320, 1720320, 1763328, 0, 2949120};

// Geometry rows indexed by media type (entry 0 and the padded layout's unused: the padded
// layout starts from the 640 KB row); SectorsPerCluster is derived. The rows that take their
// layout from the parameter block hold the layout DOS gives those disks, for reference only.
inline constexpr std::array<GeometryRecord, kMediaTypes> GeometryTable = {{
    {0, 0, 0, 0, 0, 0, 0},
    {154, 1024, 1024, 0, 8, 2, 6},
    {160, 512, 512, 0, 15, 7, 14},
    {160, 512, 512, 0, 18, 9, 14},
    {160, 512, 1024, 0, 8, 2, 7},
    {160, 512, 1024, 0, 9, 3, 7},
    {80, 512, 1024, 0, 8, 1, 7},
    {80, 512, 1024, 0, 9, 2, 7},
    {40, 512, 512, 0, 8, 1, 4, 1, 2, 0, 1},
    {40, 512, 512, 0, 9, 2, 4, 1, 2, 0, 1},
    {160, 512, 2048, 0, 21, 3, 1, 1, 2, 0, 1},
    {164, 512, 512, 0, 21, 10, 14, 1, 2, 0, 1},
    {0, 0, 0, 0, 0, 0, 0},
    {160, 512, 1024, 0, 36, 9, 15, 1, 2, 0, 1},
}};

// True for the single-sided disks. The record-based forms number tracks cylinder x 2 + head,
// as for every disk, so such a disk's sectors lie on the even track indexes alone; its file
// system's tracks are the cylinders.
constexpr bool IsSingleSided(std::uint8_t type) { return type == Media1D160 || type == Media1D180; }

// True for a media type that a headered image's header may hold (1 to 7).
constexpr bool IsHeaderedMediaType(std::uint8_t type) { return type >= Media2HD8 && type <= Media2D360; }

// Forgets the last image: no media type, every track stored (until a form's header or walk
// says otherwise), no first bytes read.
void ResetImageGeometry();

// Tells the form of the open image from its size and first bytes: sets MediaType and
// ImageDataOffset. A file of a raw size is of another form when its first bytes hold that
// form's signature and header (HoldsFormHeader).
// Runs after the resets of the image's state (ResetImage).
void ProbeImageSize();

// Validates the header and fills ImageGeometry. 0 accepted; 1 refused after RejectImage.
std::uint8_t ApplyMediaGeometry();

// Refuses the open image: message (2) with its path (ReportBadImage), ExitStatus 2, and the
// image closed.
void RejectImage();
