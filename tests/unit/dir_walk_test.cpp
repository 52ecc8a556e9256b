// The directory walk over a 720 KB raw image built in memory: walk order and paths, which
// entries are entered, subdirectories read in chain order, and the damaged trees that must
// end with message (5) rather than loop: a chain looping through two clusters, subdirectories
// pointing back at a directory being walked, and chains leaving the data area.
#include "fatdir/dir_walk.h"

#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "console/records.h"
#include "fatdir/listing.h"
#include "image/addressing.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/geometry.h"
#include "platform/dos.h"

namespace {

// The paths of the headings in the order printed: the text after "ディレクトリは \".
std::vector<std::string> HeadingPaths(const std::string& output) {
  const std::string mark = Sjis("ディレクトリは \\");
  std::vector<std::string> paths;
  for (std::size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
    const std::size_t start = at + mark.size();
    paths.push_back(output.substr(start, output.find("\r\n", start) - start));
  }
  return paths;
}

constexpr std::size_t kClusterSize = 1024;
constexpr std::uint16_t kLast = 714;  // LastCluster of a 720 KB disk

// The walk's entries are dated 1980-01-01 with no time.
void PutEntry(std::span<std::uint8_t> directory, std::size_t index, std::string_view name11, std::uint8_t attributes,
              std::uint16_t cluster, std::uint32_t size = 0) {
  ::PutEntry(directory, index, {name11, attributes, 0, FatDate(1980, 1, 1), cluster, size});
}

// The fixture's builders are public so that the table-driven cases can arrange a tree.
class WalkTest : public ::testing::Test {
 public:
  void SetUp() override {
    Options = {};
    Options.SingleDirectoryListing = 0;
    Options.DeletedFirstChar[0] = '$';
    Arguments.clear();
    ExitStatus = 0;
    UseMedia(Media2DD720);
    RootDirBuffer.fill(0);
    FatTable.fill(0);
    FatTable[0] = 0xFF9;
    FatTable[1] = 0xFFF;
    LastCluster = kLast;
    ImageState.Complete = 1;
    ListingTotals = {};
    LongNameBytes = 0;
    ResetDirectoryWalk();  // as the driver does before every image
    image_.assign(Medium(Media2DD720).RawSize, 0);
    hostPath_ = (std::filesystem::temp_directory_path() /
                 ("dir_walk_test_" + std::to_string(getpid()) + ".img")).string();
    ImagePath = "Z:" + hostPath_;
  }

  void TearDown() override {
    if (ImageHandle != kNoHandle) DosClose(ImageHandle);
    ImageHandle = kNoHandle;
    std::filesystem::remove(hostPath_);
  }

  std::span<std::uint8_t> Cluster(std::uint16_t k) {
    return std::span(image_).subspan(ClusterPosition(k), kClusterSize);
  }

  // A chain in the FAT as loaded: each cluster links to the next, the last holds the end mark.
  void Chain(std::initializer_list<std::uint16_t> clusters) {
    const std::uint16_t* c = clusters.begin();
    for (; c + 1 != clusters.end(); ++c) FatTable[*c] = *(c + 1);
    FatTable[*c] = 0xFFF;
  }

  // A one-cluster subdirectory with its "." and ".." entries; further entries from index 2.
  std::span<std::uint8_t> Subdirectory(std::uint16_t cluster, std::uint16_t parent) {
    Chain({cluster});
    std::span<std::uint8_t> bytes = Cluster(cluster);
    PutEntry(bytes, 0, ".          ", AttrDirectory, cluster);
    PutEntry(bytes, 1, "..         ", AttrDirectory, parent);
    return bytes;
  }

  void OpenImage() {
    std::ofstream(hostPath_, std::ios::binary).write(reinterpret_cast<const char*>(image_.data()),
                                                     static_cast<std::streamsize>(image_.size()));
    ImageHandle = DosOpenRead(ImagePath);
    ASSERT_NE(ImageHandle, kNoHandle);
  }

  std::string Walk(int status = 0) {
    OpenImage();
    return OutputOf([] { WalkDirectory(RootDirBuffer, ImageState.Geometry.RootDirSectors, ""); }, status);
  }

  std::string BadFatMessage() const {
    return Sjis("\nファイルアロケーションテーブルが不良です.(5) ドライブ ") + ImagePath + "\r\n";
  }

  std::vector<std::uint8_t> image_;
  std::string hostPath_;
};

// ---- Order, paths and what is entered ---------------------------------------------------------

TEST_F(WalkTest, DepthFirstInEntryOrder) {
  PutEntry(RootDirBuffer, 0, "A          ", AttrDirectory, 2);
  PutEntry(RootDirBuffer, 1, "FILE    TXT", AttrArchive, 0, 10);
  PutEntry(RootDirBuffer, 2, "B       X  ", AttrDirectory | AttrHidden | AttrSystem, 3);
  PutEntry(Subdirectory(2, 0), 2, "D          ", AttrDirectory, 4);
  Subdirectory(3, 0);
  Subdirectory(4, 2);
  const std::string output = Walk();
  EXPECT_EQ(HeadingPaths(output), (std::vector<std::string>{"", "A\\", "A\\D\\", "B.X\\"}));
  // Each heading follows an empty line; empty subdirectories list their two dot entries.
  EXPECT_EQ(output.substr(0, 2), "\r\n");
  EXPECT_NE(output.find(Sjis("ディレクトリは \\B.X\\\n\n") + "." + std::string(12, ' ') + "<DIR>     80-01-01"),
            std::string::npos);
  EXPECT_NE(output.find(Sjis("        2 個               0 バイトのファイルがあります.")), std::string::npos);
}

TEST_F(WalkTest, EntriesThatAreNeverEntered) {
  PutEntry(RootDirBuffer, 0, ".HIDDEN    ", AttrDirectory, 2);        // begins with a dot
  PutEntry(RootDirBuffer, 1, "LABEL      ", AttrVolumeLabel | AttrDirectory, 2);
  PutEntry(RootDirBuffer, 2, "FILE    TXT", AttrArchive, 2);           // not a directory
  PutEntry(RootDirBuffer, 3, "\xE5" "ELDIR     ", AttrDirectory, 5);   // deleted, UndeleteMode 0
  PutEntry(RootDirBuffer, 4, "SUB        ", AttrDirectory, 3);
  PutEntry(RootDirBuffer, 6, "AFTER      ", AttrDirectory, 2);        // after the end mark
  Subdirectory(2, 0);
  Subdirectory(3, 0);
  EXPECT_EQ(HeadingPaths(Walk()), (std::vector<std::string>{"", "SUB\\"}));
}

TEST_F(WalkTest, DeletedSubdirectories) {
  struct Case {
    const char* name;
    std::uint8_t undeleteMode;
    std::uint8_t complete;
    std::uint16_t first;
    bool entered;
  };
  const Case cases[] = {
      {"files only: listed, not entered", 1, 1, 20, false},
      {"with subdirectories and a free first cluster: entered", 2, 1, 20, true},
      {"first cluster in use by another chain", 2, 1, 21, false},
      {"image with absent tracks", 2, 0, 20, false},
      {"first cluster above the last cluster, free-looking entry", 2, 1, 800, false},
      {"first cluster beyond the FAT itself", 2, 1, 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Options.UndeleteMode = c.undeleteMode;
    ImageState.Complete = c.complete;
    PutEntry(RootDirBuffer, 0, "\xE5" "EL        ", AttrDirectory, c.first);
    // Cluster 20 is free; its bytes still hold the old directory, and the cluster after it
    // (which a chain would not reach) another one.
    std::span<std::uint8_t> old = Cluster(20);
    PutEntry(old, 0, ".          ", AttrDirectory, 20);
    PutEntry(old, 1, "..         ", AttrDirectory, 0);
    PutEntry(old, 2, "INNER      ", AttrDirectory, 22);
    Subdirectory(22, 20);
    Chain({21});
    const std::string output = Walk();
    EXPECT_NE(output.find("?EL          <DIR>"), std::string::npos);  // listed as an entry in every case
    EXPECT_EQ(HeadingPaths(output), c.entered ? (std::vector<std::string>{"", "?EL\\", "?EL\\INNER\\"})
                                              : std::vector<std::string>{""});
    TearDown();
  }
}

TEST_F(WalkTest, DeepPathsAreListedInFull) {
  // Sixteen levels of seven-character names: the deepest path holds 128 characters.
  PutEntry(RootDirBuffer, 0, "LEVEL00    ", AttrDirectory, 2);
  std::string expected;
  for (std::uint16_t level = 0; level < 16; ++level) {
    std::span<std::uint8_t> dir = Subdirectory(static_cast<std::uint16_t>(2 + level), level == 0 ? 0 : 1 + level);
    char name[12];
    std::snprintf(name, sizeof name, "LEVEL%02u    ", level + 1u);
    if (level < 15) PutEntry(dir, 2, name, AttrDirectory, static_cast<std::uint16_t>(3 + level));
    std::snprintf(name, sizeof name, "LEVEL%02u", static_cast<unsigned>(level));
    expected += name;
    expected += '\\';
  }
  const std::vector<std::string> paths = HeadingPaths(Walk());
  ASSERT_EQ(paths.size(), 17u);
  EXPECT_EQ(paths.back(), expected);
  EXPECT_EQ(paths.back().size(), 128u);
}

// ---- Reading through the chain ------------------------------------------------------------------

TEST_F(WalkTest, ReadsScatteredClustersInChainOrder) {
  Chain({10, 30, 20});
  Cluster(10)[0] = 'a';
  Cluster(30)[0] = 'b';
  Cluster(20)[0] = 'c';
  Cluster(20)[kClusterSize - 1] = 'z';
  Cluster(11)[0] = 'x';  // the cluster after the first is not part of the chain
  OpenImage();
  std::array<std::uint8_t, kEntrySize> entry{};
  PutEntry(entry, 0, "SCATTER    ", AttrDirectory, 10);
  SubdirectoryBuffer read = ReadSubdirectory(entry);
  ASSERT_NE(read.Bytes, nullptr);
  EXPECT_EQ(read.Size, 3 * kClusterSize);
  EXPECT_EQ(read.Sectors, 6);
  EXPECT_EQ(read.View()[0], 'a');
  EXPECT_EQ(read.View()[kClusterSize], 'b');
  EXPECT_EQ(read.View()[2 * kClusterSize], 'c');
  EXPECT_EQ(read.View()[3 * kClusterSize - 1], 'z');
  FreeSubdirectory(read);
  EXPECT_EQ(read.Bytes, nullptr);
}

TEST_F(WalkTest, ChainEndings) {
  struct Case {
    const char* name;
    std::uint16_t first;
    std::uint32_t size;
  };
  FatTable[40] = 41;  // 41 links to 0: a free cluster ends the chain after 41
  FatTable[50] = 0xFF7;
  const Case cases[] = {
      {"link to a free cluster ends the chain with that cluster", 40, 2 * kClusterSize},
      {"bad-cluster mark ends the chain", 50, kClusterSize},
  };
  OpenImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kEntrySize> entry{};
    PutEntry(entry, 0, "SUB        ", AttrDirectory, c.first);
    SubdirectoryBuffer read = ReadSubdirectory(entry);
    EXPECT_EQ(read.Size, c.size);
    EXPECT_EQ(read.Sectors, c.size / 512);
    FreeSubdirectory(read);
  }
}

TEST_F(WalkTest, LargeSubdirectoryIsScannedWhole) {
  // 65 clusters of 1024 bytes: 66,560 bytes, beyond 16-bit directory sizes. Its last entry
  // is a subdirectory, which is entered.
  for (std::uint16_t k = 100; k < 165; ++k) {
    FatTable[k] = static_cast<std::uint16_t>(k + 1);
    std::span<std::uint8_t> bytes = Cluster(k);
    for (std::size_t i = 0; i < kClusterSize / kEntrySize; ++i) PutEntry(bytes, i, "F       TXT", AttrArchive, 0, 1);
  }
  FatTable[164] = 0xFFF;
  PutEntry(Cluster(164), 31, "LAST       ", AttrDirectory, 200);
  Subdirectory(200, 100);
  PutEntry(RootDirBuffer, 0, "BIG        ", AttrDirectory, 100);
  const std::string output = Walk();
  EXPECT_EQ(HeadingPaths(output), (std::vector<std::string>{"", "BIG\\", "BIG\\LAST\\"}));
  EXPECT_NE(output.find(Sjis("     2080 個            2079 バイトのファイルがあります.")), std::string::npos);
}

// ---- Damaged trees end with message (5) ----------------------------------------------------

TEST_F(WalkTest, LoopingChainsAndBackPointersEndWithBadFat) {
  const std::string rootCount = Sjis("        1 個               0 バイトのファイルがあります.\n");
  struct Case {
    const char* name;
    std::function<void(WalkTest&)> arrange;
    std::vector<std::string> listed;  // directories listed before the error
  };
  const Case cases[] = {
      {"a chain looping through two clusters",
       [](WalkTest&) {
         PutEntry(RootDirBuffer, 0, "LOOP       ", AttrDirectory, 50);
         FatTable[50] = 51;
         FatTable[51] = 50;
       },
       {""}},
      {"a cluster linking to itself",
       [](WalkTest&) {
         PutEntry(RootDirBuffer, 0, "SELF       ", AttrDirectory, 50);
         FatTable[50] = 50;
       },
       {""}},
      {"a first cluster above the last cluster",
       [](WalkTest&) { PutEntry(RootDirBuffer, 0, "FAR        ", AttrDirectory, kLast + 1); },
       {""}},
      {"a chain reaching above the last cluster",
       [](WalkTest&) {
         PutEntry(RootDirBuffer, 0, "FAR        ", AttrDirectory, 50);
         FatTable[50] = kLast + 1;
       },
       {""}},
      {"a subdirectory pointing at its parent",
       [](WalkTest& t) {
         PutEntry(RootDirBuffer, 0, "A          ", AttrDirectory, 2);
         PutEntry(t.Subdirectory(2, 0), 2, "BACK       ", AttrDirectory, 2);
       },
       {"", "A\\"}},
      {"a subdirectory pointing at its grandparent's second cluster",
       [](WalkTest& t) {
         PutEntry(RootDirBuffer, 0, "A          ", AttrDirectory, 2);
         t.Chain({2, 9});
         std::span<std::uint8_t> a = t.Cluster(2);
         PutEntry(a, 0, ".          ", AttrDirectory, 2);
         PutEntry(a, 1, "..         ", AttrDirectory, 0);
         PutEntry(a, 2, "B          ", AttrDirectory, 3);
         PutEntry(t.Subdirectory(3, 2), 2, "UP         ", AttrDirectory, 9);
       },
       {"", "A\\", "A\\B\\"}},
      {"a deleted subdirectory holding itself",
       [](WalkTest& t) {
         Options.UndeleteMode = 2;
         PutEntry(RootDirBuffer, 0, "\xE5" "EL        ", AttrDirectory, 60);
         std::span<std::uint8_t> old = t.Cluster(60);  // free in the FAT
         PutEntry(old, 0, "\xE5" "GAIN      ", AttrDirectory, 60);
       },
       {"", "?EL\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange(*this);
    const std::string output = Walk(5);
    EXPECT_EQ(HeadingPaths(output), c.listed);
    // The listings so far stay on the output, and the message ends it.
    EXPECT_TRUE(output.ends_with(BadFatMessage())) << output;
    TearDown();
  }
  // Only the root's listing precedes the error for a bad chain in the root's own child.
  SetUp();
  PutEntry(RootDirBuffer, 0, "SELF       ", AttrDirectory, 50);
  FatTable[50] = 50;
  EXPECT_TRUE(Walk(5).ends_with(rootCount + BadFatMessage()));
}

TEST_F(WalkTest, SiblingsSharingAClusterAreNoLoop) {
  // Two entries of the root describe the same subdirectory: the walk leaves the first before
  // it meets the second, so this is no loop; the second is listed but not walked again.
  PutEntry(RootDirBuffer, 0, "ONE        ", AttrDirectory, 2);
  PutEntry(RootDirBuffer, 1, "TWO        ", AttrDirectory, 2);
  PutEntry(Subdirectory(2, 0), 2, "INNER      ", AttrDirectory, 3);
  Subdirectory(3, 2);
  EXPECT_EQ(HeadingPaths(Walk()), (std::vector<std::string>{"", "ONE\\", "ONE\\INNER\\"}));
}

TEST_F(WalkTest, CrossLinkedDirectoriesAreWalkedOnceEach) {
  // A chain of directories each holding two entries that lead to the next one would be
  // walked 2^depth times if every entry were followed; each is walked once.
  constexpr std::uint16_t kDepth = 40;
  PutEntry(RootDirBuffer, 0, "D          ", AttrDirectory, 2);
  PutEntry(RootDirBuffer, 1, "E          ", AttrDirectory, 2);
  for (std::uint16_t level = 0; level < kDepth; ++level) {
    const std::uint16_t cluster = static_cast<std::uint16_t>(2 + level);
    const std::span<std::uint8_t> directory = Subdirectory(cluster, level == 0 ? 0 : cluster - 1);
    if (level + 1 < kDepth) {
      PutEntry(directory, 2, "D          ", AttrDirectory, static_cast<std::uint16_t>(cluster + 1));
      PutEntry(directory, 3, "E          ", AttrDirectory, static_cast<std::uint16_t>(cluster + 1));
    }
  }
  EXPECT_EQ(HeadingPaths(Walk()).size(), kDepth + 1u);
}

}  // namespace
