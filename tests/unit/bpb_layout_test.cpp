// The boot sector's parameter block: which blocks are plausible for a media type, probed at
// their limits from both sides (4084 clusters, 32 KB clusters, the media's sectors, a FAT just
// large enough), which describe the fixed layout, and the cluster addressing and cluster count
// that a layout of its own gives.
#include "image/bpb_layout.h"

#include <array>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "image/addressing.h"
#include "image/fat_table.h"
#include "image/geometry.h"

namespace {

struct Block {
  std::uint16_t sectorSize = 512;
  std::uint8_t perCluster = 4;
  std::uint16_t reserved = 1;
  std::uint8_t copies = 2;
  std::uint16_t rootEntries = 512;
  std::uint16_t total = 1280;
  std::uint16_t fatSectors = 1;
  std::uint32_t total32 = 0;
};

std::array<std::uint8_t, 512> BootSectorOf(const Block& b) {
  std::array<std::uint8_t, 512> boot{};
  const auto put16 = [&boot](std::size_t at, std::uint16_t v) {
    boot[at] = static_cast<std::uint8_t>(v);
    boot[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(kBpbSectorSize, b.sectorSize);
  boot[kBpbSectorsPerCluster] = b.perCluster;
  put16(kBpbReservedSectors, b.reserved);
  boot[kBpbFatCopies] = b.copies;
  put16(kBpbRootEntries, b.rootEntries);
  put16(kBpbTotalSectors, b.total);
  put16(kBpbFatSectors, b.fatSectors);
  for (std::size_t i = 0; i < 4; ++i) boot[kBpbTotalSectors32 + i] = static_cast<std::uint8_t>(b.total32 >> (8 * i));
  return boot;
}

TEST(ParseBootLayout, PlausibleBlocks) {
  struct Case {
    const char* name;
    std::uint8_t type;
    Block block;
    bool plausible;
  };
  const Case cases[] = {
      {"mkfs.fat -C 640", Media2DD640, {}, true},
      {"sector size other than the media's", Media2DD640, {.sectorSize = 1024}, false},
      {"no sectors per cluster", Media2DD640, {.perCluster = 0}, false},
      {"3 sectors per cluster", Media2DD640, {.perCluster = 3}, false},
      {"64 sectors of 512: clusters of 32 KB", Media2HD144, {.perCluster = 64, .total = 2880, .fatSectors = 1}, true},
      {"128 sectors of 512: clusters of 64 KB", Media2HD144, {.perCluster = 128, .total = 2880, .fatSectors = 1}, false},
      {"no reserved sector", Media2DD640, {.reserved = 0}, false},
      {"4 reserved sectors", Media2DD640, {.reserved = 4}, true},
      {"no FAT copy", Media2DD640, {.copies = 0}, false},
      {"one FAT copy", Media2DD640, {.copies = 1}, true},
      {"three FAT copies", Media2DD640, {.copies = 3}, false},
      {"no root entries", Media2DD640, {.rootEntries = 0}, false},
      {"one root entry takes a sector", Media2DD640, {.rootEntries = 1}, true},
      {"no FAT sectors", Media2DD640, {.fatSectors = 0}, false},
      {"total sectors of the media", Media2DD720, {.perCluster = 2, .total = 1440, .fatSectors = 3}, true},
      {"total sectors past the media", Media2DD720, {.perCluster = 2, .total = 1441, .fatSectors = 3}, false},
      {"fewer sectors than the media holds", Media2DD720, {.perCluster = 2, .total = 1280, .fatSectors = 3}, true},
      {"32-bit total when the 16-bit one is 0", Media2DD640, {.total = 0, .total32 = 1280}, true},
      {"32-bit total past the media", Media2DD640, {.total = 0, .total32 = 0x10000 + 1280}, false},
      {"system area fills the disk", Media2D320, {.perCluster = 2, .rootEntries = 640 * 16, .total = 640}, false},
      {"system area leaves one cluster", Media2D320,
       {.perCluster = 2, .rootEntries = (640 - 1 - 2 - 2) * 16, .total = 640}, true},
      {"1024-byte sectors, one FAT copy", Media2HD8,
       {.sectorSize = 1024, .perCluster = 1, .copies = 1, .rootEntries = 32, .total = 1232, .fatSectors = 2}, true},
      // Two FAT sectors hold 1365 entries of 12 bits: clusters 2 to 681 at most.
      {"FAT just large enough", Media2DD640, {.perCluster = 1, .rootEntries = 16, .total = 686, .fatSectors = 2}, true},
      {"FAT one entry short", Media2DD640, {.perCluster = 1, .rootEntries = 16, .total = 687, .fatSectors = 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootLayoutRecord layout{};
    EXPECT_EQ(ParseBootLayout(BootSectorOf(c.block), MediaGeometry(c.type), layout), c.plausible);
  }
}

TEST(ParseBootLayout, ClusterCountLimit) {
  // No media holds 4085 clusters of one sector after a system area, so a larger one stands in:
  // one reserved sector, one FAT copy of 12 sectors (room for 4096 entries), one root sector.
  GeometryRecord big = MediaGeometry(Media2HD144);
  big.TrackCount = 250;  // 4500 sectors
  const Block at = {.perCluster = 1, .copies = 1, .rootEntries = 16, .total = 4084 + 14, .fatSectors = 12};
  const Block past = {.perCluster = 1, .copies = 1, .rootEntries = 16, .total = 4085 + 14, .fatSectors = 12};
  BootLayoutRecord layout{};
  EXPECT_TRUE(ParseBootLayout(BootSectorOf(at), big, layout));
  EXPECT_FALSE(ParseBootLayout(BootSectorOf(past), big, layout));
}

TEST(ParseBootLayout, FixedLayoutsAreKnown) {
  for (std::uint8_t type = Media2HD8; type <= Media2D360; ++type) {
    SCOPED_TRACE(int{type});
    const GeometryRecord g = MediaGeometry(type);
    const Block fixed = {g.SectorSize, g.SectorsPerCluster, 1, 2,
                         static_cast<std::uint16_t>(g.RootDirSectors * g.SectorSize / 32),
                         static_cast<std::uint16_t>(g.TrackCount * g.SectorsPerTrack), g.FatSectors};
    BootLayoutRecord layout{};
    ASSERT_TRUE(ParseBootLayout(BootSectorOf(fixed), g, layout));
    EXPECT_TRUE(IsFixedLayout(layout, g));
    Block other = fixed;
    other.rootEntries = static_cast<std::uint16_t>(other.rootEntries * 2);
    ASSERT_TRUE(ParseBootLayout(BootSectorOf(other), g, layout));
    EXPECT_FALSE(IsFixedLayout(layout, g));
  }
}

TEST(BootLayoutAddressing, ReservedSectorsFatCopiesAndLargeClusters) {
  // 4 reserved sectors, one FAT copy of 3 sectors, 64 root entries (4 sectors), 8 sectors per
  // cluster on a raw 720 KB image: the data area begins at sector 11.
  UseMedia(Media2DD720);
  ImageState.Geometry.SectorsPerCluster = 8;
  ImageState.Geometry.ClusterSize = 4096;
  ImageState.Geometry.ReservedSectors = 4;
  ImageState.Geometry.FatCopies = 1;
  ImageState.Geometry.FatSectors = 3;
  ImageState.Geometry.RootDirSectors = 4;
  ImageState.Geometry.LayoutSectors = 1440;
  EXPECT_EQ(ClusterPosition(2), 11u * 512);
  EXPECT_EQ(ClusterPosition(10), (11u + 64) * 512);
  UnpackFat();
  EXPECT_EQ(LastCluster, (1440 - 11) / 8 + 1);
  // A cluster of 8 sectors of a 9-sector track: cluster 2 (sectors 11 to 18) lies on tracks
  // 1 and 2, cluster 3 (19 to 26) on track 2 alone; a cluster of 32 sectors spans 4 tracks
  // and is stored only when all of them are.
  ImageState.TrackMap[2] = 0;
  EXPECT_FALSE(ClusterIsStored(2));
  EXPECT_FALSE(ClusterIsStored(3));
  EXPECT_TRUE(ClusterIsStored(4));
  ImageState.Geometry.SectorsPerCluster = 32;
  ImageState.Geometry.ClusterSize = 16384;
  ImageState.TrackMap[2] = 1;
  ImageState.TrackMap[3] = 0;
  EXPECT_FALSE(ClusterIsStored(2)) << "sectors 11 to 42: tracks 1 to 4";
  EXPECT_TRUE(ClusterIsStored(3)) << "sectors 43 to 74: tracks 4 to 8";
}

}  // namespace
