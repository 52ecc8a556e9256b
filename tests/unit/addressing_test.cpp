// Cluster positions in the image file for each form: raw, behind a leading header, headered
// with absent tracks, and the padded 640 KB layout; where a run read in one piece ends, and
// runs of clusters read across what lies between them in the file.
#include "image/addressing.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/geometry.h"

namespace {

void UsePadded640() {
  UseMedia(Media2DD640, kHeaderSize);
  UsePadded640Layout();
}

struct Case {
  const char* name;
  std::uint8_t type;
  std::uint16_t dataOffset;
  std::uint16_t cluster;
  std::uint32_t position;
};

TEST(ClusterPosition, RawAndLeadingHeader) {
  const Case cases[] = {
      {"1.44 MB cluster 2 is logical sector 33", Media2HD144, 0, 2, 33 * 512},
      {"720 KB cluster 2 is logical sector 14", Media2DD720, 0, 2, 14 * 512},
      {"2HD 8-sector cluster 2 is sector 11 of 1024 bytes", Media2HD8, 0, 2, 11 * 1024},
      {"720 KB cluster 3 is two sectors on", Media2DD720, 0, 3, 16 * 512},
      {"2D 320 KB last cluster", Media2D320, 0, 316, (314 * 2 + 10) * 512},
      {"leading header adds 4096", Media2HD144, kLeadingHeaderSize, 2, 4096 + 33 * 512},
      {"leading header, 720 KB cluster 100", Media2DD720, kLeadingHeaderSize, 100, 4096 + (98 * 2 + 14) * 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseMedia(c.type, c.dataOffset);
    EXPECT_EQ(ClusterPosition(c.cluster), c.position);
  }
}

TEST(ClusterPosition, HeaderedImageSkipsAbsentTracks) {
  UseMedia(Media2HD144, kHeaderSize);
  ImageState.TrackMap[1] = 0;
  // Cluster 9 is logical sector 40 on track 2; track 1 before it takes no space.
  EXPECT_EQ(ClusterPosition(9), 162u + 512u * (40 - 18));
  // A cluster on track 1 itself is read from where the track would be: its own flag is
  // not consulted, so the position is that of the next stored track.
  EXPECT_EQ(ClusterPosition(2), 162u + 512u * 33);
  ImageState.TrackMap[0] = 0;
  EXPECT_EQ(ClusterPosition(9), 162u + 512u * (40 - 36));
}

TEST(ClusterPosition, Padded640SkipsNinthSlots) {
  UsePadded640();
  const std::pair<std::uint16_t, std::uint32_t> slots[] = {{2, 13}, {3, 15}, {4, 18}, {5, 20}, {6, 22}, {9, 29}};
  for (const auto& [cluster, slot] : slots) {
    SCOPED_TRACE(cluster);
    EXPECT_EQ(ClusterPosition(cluster), 162u + 512u * slot);
  }
}

TEST(ClusterPosition, NumbersOutsideTheDataAreaStayWithinTheTrackMap) {
  // Clusters 0, 1 and 0xFFFF wrap the 16-bit sector number; the absent-track count must
  // stop at the map's 161 flags and the call must return.
  UseMedia(Media2HD144, kHeaderSize);
  ImageState.TrackMap.fill(0);
  for (const std::uint16_t cluster : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{0xFFFF}, std::uint16_t{4000}}) {
    SCOPED_TRACE(cluster);
    // Under AddressSanitizer a count past the map reads outside the track map and fails.
    const std::uint32_t position = ClusterPosition(cluster);
    EXPECT_LE(position, 162u + 1024u * 0xFFFFu);
  }
}

TEST(ClusterRunLength, ARunEndsWhereTheChainTheFileOrTheLimitBreaksIt) {
  // 1.44 MB: cluster N is logical sector 31 + N, so track 1 holds clusters 2 to 4, track 2
  // clusters 5 to 22, track 3 clusters 23 to 40. The chain links each cluster to the next
  // number but 10 (to 12) and 50 (the end).
  std::array<std::uint16_t, kFatEntries> fat{};
  for (std::uint16_t k = 2; k < 60; ++k) fat[k] = static_cast<std::uint16_t>(k + 1);
  fat[10] = 12;
  fat[50] = 0xFFF;
  struct RunCase {
    const char* name;
    bool padded;
    int absentTrack;
    std::uint16_t first;
    std::uint16_t most;
    std::uint16_t count;
  };
  const RunCase cases[] = {
      {"up to a link to another number, across a track", false, -1, 2, 100, 9},
      {"no more than the limit", false, -1, 2, 4, 4},
      {"a limit of one", false, -1, 2, 1, 1},
      {"up to a track the file leaves out", false, 3, 12, 100, 11},
      {"from a cluster past that track", false, 3, 41, 100, 10},
      {"a cluster whose link ends the chain", false, -1, 50, 100, 1},
      {"the padded layout a cluster at a time", true, -1, 2, 100, 1},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.padded) {
      UsePadded640();
    } else {
      UseMedia(Media2HD144, kHeaderSize);
    }
    if (c.absentTrack >= 0) ImageState.TrackMap[static_cast<std::size_t>(c.absentTrack)] = kTrackAbsent;
    EXPECT_EQ(ClusterRunLength(c.first, fat, c.most), c.count);
  }
}

// A padded 640 KB image whose every byte of logical sector L holds L & 0xFF, and whose ninth
// slots hold 0xE5, written to a file and opened.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePadded640();
    ImageState.Complete = 1;
    hostPath_ = (std::filesystem::temp_directory_path() / ("addressing_test_" + std::to_string(getpid()))).string();
    std::vector<std::uint8_t> image(kHeaderSize, 1);
    for (std::uint32_t slot = 0; slot < 160 * 9; ++slot) {
      const std::uint32_t logical = slot - slot / 9;
      image.insert(image.end(), 512, slot % 9 == 8 ? std::uint8_t{0xE5} : static_cast<std::uint8_t>(logical));
    }
    std::ofstream(hostPath_, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                     static_cast<std::streamsize>(image.size()));
    ImagePath = "Z:" + hostPath_;
    ImageHandle = DosOpenRead(ImagePath);
    ASSERT_NE(ImageHandle, kNoHandle);
  }
  void TearDown() override {
    DosClose(ImageHandle);
    ImageHandle = kNoHandle;
    std::filesystem::remove(hostPath_);
  }
  std::string hostPath_;
};

TEST_F(RunTest, ARunOfClustersSkipsTheNinthSlotsBetweenThem) {
  // Clusters 5 to 9 are logical sectors 18 to 27; slots 26 and 35 lie among them.
  std::vector<std::uint8_t> data(5 * 1024);
  ReadClusterRun(5, 5, data);
  for (std::size_t i = 0; i < data.size(); i += 512) {
    SCOPED_TRACE(i);
    EXPECT_EQ(data[i], 18 + i / 512);
    EXPECT_EQ(data[i + 511], 18 + i / 512);
  }
}

TEST_F(RunTest, AClusterOnATrackNotStoredIsAReadFailure) {
  ImageState.TrackMap[3] = 0;  // logical sectors 24 to 31: clusters 8 and 9
  ImageState.Complete = 0;
  std::vector<std::uint8_t> data(5 * 1024);
  EXPECT_EQ(OutputOf([&] { ReadClusterRun(5, 5, data); }, 6), Sjis("読み込みができません.(6)\n"));
}

}  // namespace
