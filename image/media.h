// The media that the program reads, one row each: the raw image's size, the geometry with the
// fixed layout of its file system, the track map's heading and rows, and how the forms know it
// (a headered image's media byte, a D88 disk's media byte, or only a parameter block). Every
// other part of image/ takes these facts from here. The bottom of image/: includes nothing of it.
//
// The layers of image/, each including only those below it (scripts/image-layers checks it):
//   discovery, boot_area       finding and opening an image; loading its boot area
//   forms                      the probe that tells the form once; the loader of each form
//   d88 nfd imd packed dim     the forms' own headers and walks; packed hands TeleDisk and
//   teledisk copyqm lzhuf unpack_buffer   CopyQM files to their decoders; hfe hands its
//   hfe mfm fdd pc98_forms     tracks to the MFM decoder; FDD's table; FDI's and DIP's headers
//   placement, bpb_layout      records to medium, geometry and table; a parameter block's layout
//   addressing                 sector and cluster reads, through the table for the record forms
//   sector_table geometry fat_table track_map   the table and its source; the medium chosen;
//                              the FAT and its chains; the track map
//   loaded                     the open image's facts, in one instance
//   media                      this table
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

// The media's geometry and the file system's layout on it. The layout is the medium's fixed
// one unless the boot sector's parameter block sets another (image/bpb_layout).
struct GeometryRecord {
  std::uint8_t TrackCount;
  std::uint16_t SectorSize;
  std::uint16_t ClusterSize;
  std::uint8_t SectorsPerCluster;
  std::uint8_t SectorsPerTrack;  // also the track stride in the image file (slots: 9 in the padded layout)
  std::uint16_t FatSectors;      // of one FAT copy
  std::uint16_t RootDirSectors;
  std::uint16_t ReservedSectors;  // before the first FAT: the boot sector
  std::uint8_t FatCopies;
  std::uint16_t LayoutSectors;  // sectors the file system spans; 0: TrackCount x SectorsPerTrack
};

// The media types: the rows of MediaTable. 1 to 7 are also the media bytes of a headered image.
inline constexpr std::uint8_t Media2HD8 = 1;
inline constexpr std::uint8_t Media2HD15 = 2;
inline constexpr std::uint8_t Media2HD144 = 3;
inline constexpr std::uint8_t Media2DD640 = 4;
inline constexpr std::uint8_t Media2DD720 = 5;
inline constexpr std::uint8_t Media2D320 = 6;
inline constexpr std::uint8_t Media2D360 = 7;
inline constexpr std::uint8_t Media1D160 = 8;
inline constexpr std::uint8_t Media1D180 = 9;
inline constexpr std::uint8_t MediaDmf168 = 10;
inline constexpr std::uint8_t MediaDmf172 = 11;
inline constexpr std::uint8_t Media2ED288 = 12;
inline constexpr std::size_t kMediaTypes = 13;  // row 0: no medium

// The D88 media bytes: 0x00 2D, 0x10 2DD, 0x20 2HD.
inline constexpr std::uint8_t kD882D = 0x00;
inline constexpr std::uint8_t kD882DD = 0x10;
inline constexpr std::uint8_t kD882HD = 0x20;

struct MediumRow {
  std::uint32_t RawSize;    // bytes of the raw image
  GeometryRecord Geometry;  // with the fixed layout (for the disks a block describes: DOS's, for reference)
  std::string_view Heading;  // the track map's; the leading digit counts the sides
  std::uint8_t MapRows;      // rows of 40 tracks in the track map
  bool SingleSided;          // its sectors lie on head 0 alone; its file system's tracks are the cylinders
  bool BlockOnly;            // no layout of its own: only its parameter block describes it
  bool InHeader;             // a headered image's media byte may name it
  // The D88 media bytes its disks carry: its own, and for a 2DD disk also 2D, which some
  // writers give it. 0xFF: none.
  std::array<std::uint8_t, 2> D88Bytes;
};

inline constexpr std::uint8_t kNoD88Byte = 0xFF;

namespace media_rows {
// A geometry with DOS's layout on it: the boot sector, two FAT copies of `fat` sectors, a root
// directory of `root` sectors; its cluster size in sectors derived.
constexpr GeometryRecord Fixed(std::uint8_t tracks, std::uint16_t sector, std::uint16_t cluster, std::uint8_t perTrack,
                               std::uint16_t fat, std::uint16_t root) {
  return {tracks, sector, cluster, static_cast<std::uint8_t>(cluster / sector), perTrack, fat, root, 1, 2, 0};
}
constexpr std::array<std::uint8_t, 2> kNone = {kNoD88Byte, kNoD88Byte};
}  // namespace media_rows

inline constexpr std::array<MediumRow, kMediaTypes> MediaTable = {{
    {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "", 4, false, false, false, media_rows::kNone},
    {1261568, media_rows::Fixed(154, 1024, 1024, 8, 2, 6), "2HD 8sector", 4, false, false, true, {kD882HD, kNoD88Byte}},
    {1228800, media_rows::Fixed(160, 512, 512, 15, 7, 14), "2HD 15sector", 4, false, false, true, {kD882HD, kNoD88Byte}},
    {1474560, media_rows::Fixed(160, 512, 512, 18, 9, 14), "2HD 1.44M", 4, false, false, true, {kD882HD, kNoD88Byte}},
    {655360, media_rows::Fixed(160, 512, 1024, 8, 2, 7), "2DD 640K", 4, false, false, true, {kD882DD, kD882D}},
    {737280, media_rows::Fixed(160, 512, 1024, 9, 3, 7), "2DD 720K", 4, false, false, true, {kD882DD, kD882D}},
    {327680, media_rows::Fixed(80, 512, 1024, 8, 1, 7), "2D 320K", 4, false, false, true, {kD882D, kNoD88Byte}},
    {368640, media_rows::Fixed(80, 512, 1024, 9, 2, 7), "2D 360K", 4, false, false, true, {kD882D, kNoD88Byte}},
    {163840, media_rows::Fixed(40, 512, 512, 8, 1, 4), "1D 160K", 4, true, true, false, media_rows::kNone},
    {184320, media_rows::Fixed(40, 512, 512, 9, 2, 4), "1D 180K", 4, true, true, false, media_rows::kNone},
    {1720320, media_rows::Fixed(160, 512, 2048, 21, 3, 1), "2HD 1.68M DMF", 4, false, true, false, media_rows::kNone},
    {1763328, media_rows::Fixed(164, 512, 512, 21, 10, 14), "2HD 1.72M DMF", 5, false, true, false, media_rows::kNone},
    {2949120, media_rows::Fixed(160, 512, 1024, 36, 9, 15), "2ED 2.88M", 4, false, true, false, media_rows::kNone},
}};

// The row of media type `type`; row 0 (no medium) for a type past the table.
constexpr const MediumRow& Medium(std::uint8_t type) { return MediaTable[type < kMediaTypes ? type : 0]; }

// The most sectors and bytes of any medium.
constexpr std::size_t MostTableSectors() {
  std::size_t most = 0;
  for (const MediumRow& m : MediaTable)
    most = std::max<std::size_t>(most, std::size_t{m.Geometry.TrackCount} * m.Geometry.SectorsPerTrack);
  return most;
}
constexpr std::size_t MostDiskBytes() {
  std::size_t most = 0;
  for (const MediumRow& m : MediaTable)
    most = std::max<std::size_t>(most,
                                 std::size_t{m.Geometry.TrackCount} * m.Geometry.SectorsPerTrack * m.Geometry.SectorSize);
  return most;
}
