// The media table, walked row by row: each row's facts agree with one another (its raw size
// with its geometry, its fixed layout with a FAT12 file system, its heading and map rows with
// its sides and tracks), and the rules that choose a medium find each row again from what a
// disk of it shows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "image/geometry.h"
#include "image/media.h"

namespace {

// A boot sector's first bytes with a parameter block of `total` sectors and `heads` heads.
std::array<std::uint8_t, kBootFieldBytes> Block(std::uint32_t total, std::uint16_t heads) {
  std::array<std::uint8_t, kBootFieldBytes> b{};
  b[kBpbTotalSectors] = static_cast<std::uint8_t>(total);
  b[kBpbTotalSectors + 1] = static_cast<std::uint8_t>(total >> 8);
  b[kBpbHeads] = static_cast<std::uint8_t>(heads);
  return b;
}

}  // namespace

TEST(MediaTable, EveryRowHoldsTogether) {
  EXPECT_EQ(MediaTable[0].Geometry.TrackCount, 0) << "row 0 is no medium";
  for (std::uint8_t type = 1; type < kMediaTypes; ++type) {
    const MediumRow& m = MediaTable[type];
    const GeometryRecord& g = m.Geometry;
    SCOPED_TRACE(std::string(m.Heading));
    const std::uint32_t sectors = std::uint32_t{g.TrackCount} * g.SectorsPerTrack;
    EXPECT_EQ(m.RawSize, sectors * g.SectorSize);
    EXPECT_EQ(g.ClusterSize, g.SectorsPerCluster * g.SectorSize);
    // The fixed layout is a FAT12 file system that fills the disk.
    const std::uint32_t system = g.ReservedSectors + std::uint32_t{g.FatCopies} * g.FatSectors + g.RootDirSectors;
    const std::uint32_t clusters = (sectors - system) / g.SectorsPerCluster;
    EXPECT_GE(clusters, 1u);
    EXPECT_LE(clusters, 4084u);
    EXPECT_GE(std::uint32_t{g.FatSectors} * g.SectorSize * 2, (clusters + 2) * 3);
    EXPECT_EQ(g.LayoutSectors, 0);
    // The map shows every track in rows of 40: four, or as many more as it needs; the heading
    // counts the sides.
    EXPECT_EQ(m.MapRows, std::max(4u, (g.TrackCount + 39u) / 40u));
    EXPECT_EQ(m.Heading.substr(0, 1), m.SingleSided ? "1" : "2");
    // A headered image's media byte is the row's number, 1 to 7.
    EXPECT_EQ(m.InHeader, type <= Media2D360);
    EXPECT_FALSE(m.InHeader && m.BlockOnly);
    for (std::uint8_t other = 1; other < kMediaTypes; ++other) {
      EXPECT_NE(m.RawSize, MediaTable[other].RawSize + 4096) << "a raw size behind a leading header";
      if (other != type) {
        EXPECT_NE(m.RawSize, MediaTable[other].RawSize);
      }
    }
  }
}

TEST(MediaTable, EveryRowIsFoundAgainFromItsDisk) {
  for (std::uint8_t type = 1; type < kMediaTypes; ++type) {
    const MediumRow& m = MediaTable[type];
    const GeometryRecord& g = m.Geometry;
    SCOPED_TRACE(std::string(m.Heading));
    const std::uint32_t sectors = std::uint32_t{g.TrackCount} * g.SectorsPerTrack;
    const std::uint32_t tracks = m.SingleSided ? 2u * g.TrackCount - 1 : g.TrackCount;
    if (m.BlockOnly) {
      EXPECT_NE(TableMediaType(g.SectorSize, g.SectorsPerTrack, tracks), type) << "never by its tracks";
      EXPECT_EQ(BootMediaType(Block(sectors, m.SingleSided ? 1 : 2), g.SectorSize, g.SectorsPerTrack, false), type);
      EXPECT_EQ(m.D88Bytes[0], kNoD88Byte);
      continue;
    }
    EXPECT_EQ(BootMediaType(Block(sectors, 2), g.SectorSize, g.SectorsPerTrack, false), 0) << "not by a block";
    EXPECT_EQ(TableMediaType(g.SectorSize, g.SectorsPerTrack, tracks), type);
    EXPECT_EQ(TableMediaType(g.SectorSize, g.SectorsPerTrack, tracks, m.D88Bytes[0]), type) << "under its D88 byte";
    for (const std::uint8_t byte : {kD882D, kD882DD, kD882HD}) {
      if (byte == m.D88Bytes[0] || byte == m.D88Bytes[1]) continue;
      EXPECT_NE(TableMediaType(g.SectorSize, g.SectorsPerTrack, tracks, byte), type) << "under D88 byte " << int{byte};
    }
  }
}
