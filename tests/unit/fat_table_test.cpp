// FAT12 unpacking, the last cluster of every geometry, and the chain rules with their
// endings on a damaged FAT.
#include "image/fat_table.h"

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "image/geometry.h"

namespace {

// Packs 12-bit values the way FAT12 stores them.
void PackFat(const std::vector<std::uint16_t>& values) {
  FatBuffer.fill(0);
  for (std::size_t n = 0; n < values.size(); ++n) {
    // Two entries share three bytes, so entry n starts at byte 3n/2, rounded down. Entry 6 starts
    // at byte 9 and entry 7 at byte 10, which holds a nibble of each.
    const std::size_t at = 3 * n / 2;
    if (n % 2 == 0) {
      FatBuffer[at] = static_cast<std::uint8_t>(values[n] & 0xFF);
      // The byte shared with the odd neighbour is masked and merged rather than overwritten. With
      // 0x123 in entry 6 and 0xFF7 in entry 7, bytes 9 to 11 become 23 71 FF.
      FatBuffer[at + 1] = static_cast<std::uint8_t>((FatBuffer[at + 1] & 0xF0) | (values[n] >> 8));
    } else {
      FatBuffer[at] = static_cast<std::uint8_t>((FatBuffer[at] & 0x0F) | ((values[n] & 0x0F) << 4));
      FatBuffer[at + 1] = static_cast<std::uint8_t>(values[n] >> 4);
    }
  }
}

TEST(UnpackFat, LastClusterOfEveryGeometry) {
  const std::pair<std::uint8_t, std::uint16_t> cases[] = {
      {Media2HD8, 1222}, {Media2HD15, 2372}, {Media2HD144, 2848}, {Media2DD640, 635},
      {Media2DD720, 714}, {Media2D320, 316}, {Media2D360, 355},
  };
  for (const auto& [type, last] : cases) {
    SCOPED_TRACE(int{type});
    UseMedia(type);
    // An all-zero FAT shows that LastCluster comes from the geometry and not from the entries.
    // Cluster numbers start at 2, so the 713 data clusters of a 720 KB disk end at 714.
    FatBuffer.fill(0);
    UnpackFat();
    EXPECT_EQ(LastCluster, last);
  }
}

TEST(UnpackFat, Padded640CountsLikeThe640KbTypeInNineSlots) {
  UseMedia(Media2DD720);
  UsePadded640Layout();
  UnpackFat();
  EXPECT_EQ(LastCluster, 635);
  EXPECT_EQ(ImageState.Geometry.SectorsPerTrack, 9);
}

TEST(UnpackFat, UnpacksPairs) {
  UseMedia(Media2DD720);
  PackFat({0xFF9, 0xFFF, 3, 0xFFF, 0, 0xABC, 0x123, 0xFF7});
  UnpackFat();
  const std::uint16_t expected[] = {0xFF9, 0xFFF, 3, 0xFFF, 0, 0xABC, 0x123, 0xFF7};
  for (std::size_t n = 0; n < std::size(expected); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(FatTable[n], expected[n]);
  }
}

TEST(UnpackFat, EvenLastClusterAlsoUnpacksTheEntryAfterIt) {
  // Entries 2848 and 2849 share bytes 4272 to 4274, so an even last cluster brings its odd
  // neighbour along. The 0x777 fill tells an entry left untouched from one unpacked as 0.
  UseMedia(Media2HD144);  // LastCluster 2848
  std::vector<std::uint16_t> values(2850, 0);
  values[2848] = 0xFFF;
  values[2849] = 0x5A5;
  PackFat(values);
  FatTable.fill(0x777);
  UnpackFat();
  EXPECT_EQ(FatTable[2848], 0xFFF);
  EXPECT_EQ(FatTable[2849], 0x5A5);
  EXPECT_EQ(FatTable[2850], 0x777);  // nothing beyond is written
}

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The media type has to be set first, because UnpackFat takes the cluster range from it. Each
    // test then adds its links to a table of free clusters.
    UseMedia(Media2DD720);
    FatBuffer.fill(0);
    UnpackFat();
  }
};

TEST_F(ChainTest, CountsUntilAnEndMarkOrAFreeLink) {
  FatTable[5] = 9;
  FatTable[9] = 6;
  FatTable[6] = 0xFFF;
  // The chain runs 5, 9, 6, and the cluster holding the end mark is counted too, which gives 3.
  EXPECT_EQ(CountChain(5, FatTable), 3);
  FatTable[6] = 0;  // a free cluster inside a chain ends it there
  EXPECT_EQ(CountChain(5, FatTable), 3);
  FatTable[7] = 0xFF7;  // a bad-cluster mark ends a chain like the end mark
  EXPECT_EQ(CountChain(7, FatTable), 1);
}

using ChainDeathTest = ChainTest;

TEST_F(ChainDeathTest, DamagedChainsEndWithBadFat) {
  struct Damage {
    const char* name;
    std::uint16_t first;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> links;
  };
  const Damage cases[] = {
      {"cluster linking to itself", 5, {{5, 5}}},
      {"chain reaching above the last cluster", 5, {{5, 715}}},
      {"first cluster above the last cluster", 715, {}},
      {"first cluster 0, whatever its entry holds", 0, {{0, 0xFF9}}},
      {"first cluster 1", 1, {{1, 0xFFF}}},
      {"chain linking to cluster 1", 5, {{5, 1}, {1, 0xFFF}}},
      {"loop through two clusters", 5, {{5, 6}, {6, 5}}},
      {"loop back into the middle", 5, {{5, 6}, {6, 7}, {7, 6}}},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    // Links of the case before must go, since most cases reuse entry 5. CountChain exits the
    // process, so EXPECT_EXIT runs it in a child; the empty pattern accepts any error text,
    // leaving exit code 5 as the check.
    FatTable.fill(0);
    for (const auto& [from, to] : d.links) FatTable[from] = to;
    EXPECT_EXIT(CountChain(d.first, FatTable), ::testing::ExitedWithCode(5), "");
  }
}

}  // namespace
