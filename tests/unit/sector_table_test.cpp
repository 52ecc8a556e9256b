// The sector table and the placement of the record forms' sectors: the media type from a
// track's sectors and the tracks stored, the records placed once the geometry is known (marks,
// the first readable record of a sector, records of other sizes), and reads that gather
// sectors from a source in memory and make a filled sector from its byte.
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/geometry.h"
#include "image/placement.h"
#include "image/sector_table.h"

TEST(TableMediaType, SectorsAndTracksPickTheGeometry) {
  struct Case {
    const char* name;
    std::uint32_t size, sectors, tracks;
    std::uint8_t type;
  };
  const Case cases[] = {
      {"8 x 1024, 154 tracks", 1024, 8, 154, Media2HD8},
      {"8 x 1024, 160 tracks stored: the most tracks there are", 1024, 8, 160, Media2HD8},
      {"15 x 512", 512, 15, 160, Media2HD15},
      {"18 x 512", 512, 18, 160, Media2HD144},
      {"8 x 512, 80 tracks", 512, 8, 80, Media2D320},
      {"8 x 512, 85 tracks: a 2D disk holds no more", 512, 8, 85, Media2DD640},
      {"9 x 512, 40 tracks", 512, 9, 40, Media2D360},
      {"9 x 512, 160 tracks", 512, 9, 160, Media2DD720},
      {"9 x 512, 84 tracks: two cylinders past a 2D disk's", 512, 9, 84, Media2D360},
      {"9 x 512, 85 tracks", 512, 9, 85, Media2DD720},
      {"16 x 256", 256, 16, 80, 0},
      {"9 x 1024", 1024, 9, 154, 0},
      {"10 x 512", 512, 10, 160, 0},
      {"21 x 512: only a parameter block tells DMF", 512, 21, 160, 0},
      {"36 x 512: only a parameter block tells 2.88 MB", 512, 36, 160, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TableMediaType(c.size, c.sectors, c.tracks), c.type);
  }
}

// A boot sector's first bytes with a parameter block of `total` sectors (16-bit, or 32-bit
// when `wide`) and `heads` heads.
std::array<std::uint8_t, kBootFieldBytes> BootFields(std::uint32_t total, std::uint16_t heads, bool wide = false,
                                                     std::uint16_t sectorSize = 512) {
  std::array<std::uint8_t, kBootFieldBytes> b{};
  b[0x0B] = static_cast<std::uint8_t>(sectorSize);
  b[0x0C] = static_cast<std::uint8_t>(sectorSize >> 8);
  if (!wide) {
    b[0x13] = static_cast<std::uint8_t>(total);
    b[0x14] = static_cast<std::uint8_t>(total >> 8);
  }
  b[0x1A] = static_cast<std::uint8_t>(heads);
  for (int k = 0; k < 4 && wide; ++k) b[0x20 + k] = static_cast<std::uint8_t>(total >> (8 * k));
  return b;
}

TEST(BootMediaType, TheBlocksTotalAndHeadsPickTheDisk) {
  struct Case {
    const char* name;
    std::uint32_t size, sectors, total;
    std::uint16_t heads;
    bool wide;
    std::uint8_t type;
  };
  const Case cases[] = {
      {"160 KB", 512, 8, 320, 1, false, Media1D160},
      {"180 KB", 512, 9, 360, 1, false, Media1D180},
      {"320 sectors on two heads: no single-sided disk", 512, 8, 320, 2, false, 0},
      {"320 KB", 512, 8, 640, 2, false, 0},
      {"360 KB", 512, 9, 720, 2, false, 0},
      {"DMF 1.68 MB", 512, 21, 3360, 2, false, MediaDmf168},
      {"DMF 1.72 MB", 512, 21, 3444, 2, false, MediaDmf172},
      {"DMF, a sector short", 512, 21, 3443, 2, false, 0},
      {"2.88 MB", 512, 36, 5760, 2, false, Media2ED288},
      {"2.88 MB, the 32-bit count", 512, 36, 5760, 2, true, Media2ED288},
      {"1.44 MB", 512, 18, 2880, 2, false, 0},
      {"2880 sectors of 36 a track", 512, 36, 2880, 2, false, 0},
      {"160 KB of 1024-byte sectors", 1024, 8, 320, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BootMediaType(BootFields(c.total, c.heads, c.wide, static_cast<std::uint16_t>(c.size)), c.size, c.sectors,
                            false),
              c.type);
  }
  EXPECT_EQ(BootMediaType(BootFields(320, 1), 512, 8, true), 0) << "a disk with sectors on head 1";
  EXPECT_EQ(BootMediaType(BootFields(3360, 2), 512, 21, true), MediaDmf168);
  const auto short160 = BootFields(320, 1);
  EXPECT_EQ(BootMediaType(std::span(short160).first(kBootFieldBytes - 1), 512, 8, false), 0) << "too few bytes";
  // DOS 1.x wrote no block (a jump, then no sector size): the single-sided disk of the boot
  // track's sectors, when head 1 holds none; the FAT's media byte is checked afterwards. A
  // boot sector of zeros is no DOS boot sector.
  std::array<std::uint8_t, kBootFieldBytes> none{};
  EXPECT_EQ(BootMediaType(none, 512, 8, false), 0) << "zeros";
  none[0] = 0xEB;
  EXPECT_EQ(BootMediaType(none, 512, 8, false), Media1D160);
  EXPECT_EQ(BootMediaType(none, 512, 9, false), Media1D180);
  EXPECT_EQ(BootMediaType(none, 512, 8, true), 0) << "sectors on head 1";
  EXPECT_EQ(BootMediaType(none, 512, 18, false), 0) << "no single-sided disk of 18 sectors";
  EXPECT_EQ(BootMediaType(none, 1024, 8, false), 0) << "nor of 1024-byte sectors";
}

class SectorTableTest : public ::testing::Test {
 protected:
  // A 2D 360 KB disk of `tracks` tracks whose sector (t, r) is Byte(t, r) throughout, in
  // memory, its records in reverse order; `fill` tracks keep their sectors as fill bytes.
  void Place(std::uint32_t tracks, std::uint32_t fill = 0) {
    memory.assign(16 + tracks * 9 * 512, 0);
    ClearRecords();
    for (std::uint32_t t = tracks; t-- > 0;) {
      for (std::uint8_t r = 9; r >= 1; --r) {
        const std::uint32_t at = 16 + (t * 9 + r - 1u) * 512;
        std::fill_n(memory.begin() + at, 512, Byte(t, r));
        const std::uint32_t entry = t == fill && fill != 0 ? (kFillEntry | Byte(t, r)) : at;
        ASSERT_TRUE(AddRecord(t, r, 512, entry, RecordState::Good));
      }
    }
    OpenTableSource(0, false);
    UseMemorySource(memory);
  }
  static std::uint8_t Byte(std::uint32_t t, std::uint32_t r) { return static_cast<std::uint8_t>(t * 9 + r); }

  std::vector<std::uint8_t> memory;
};

TEST_F(SectorTableTest, ReadsGatherFromMemoryAndMakeFilledSectors) {
  Place(80, 3);
  ASSERT_EQ(PlaceRecords(), Load::Loaded);
  EXPECT_EQ(ImageState.MediaType, Media2D360);
  EXPECT_EQ(ImageState.Complete, 1);
  std::vector<std::uint8_t> data(5 * 9 * 512);
  ASSERT_TRUE(ReadTableSectors(0, data));
  for (std::uint32_t i = 0; i < 5 * 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(data[i * 512], Byte(i / 9, i % 9 + 1));
    EXPECT_EQ(data[i * 512 + 511], Byte(i / 9, i % 9 + 1));
  }
}

TEST_F(SectorTableTest, MarksAndTheFirstReadableRecord) {
  Place(80);
  // Every sector has its record already; more come after. Track 4: sector 2 again without
  // data. Track 5: a record of another size. Track 6: sector 1 again, read with a data
  // error: the first record is the one used, the track is marked all the same.
  ASSERT_TRUE(AddRecord(4, 2, 512, 0, RecordState::NoData));
  ASSERT_TRUE(AddRecord(5, 1, 1024, 16, RecordState::Good));
  ASSERT_TRUE(AddRecord(6, 1, 512, 16, RecordState::DataError));
  ASSERT_TRUE(AddRecord(79, 10, 512, 16, RecordState::Good));  // numbered past the track: not used
  ASSERT_TRUE(AddRecord(0, 1, 512, 16, RecordState::Good));    // the boot sector twice: still 9 sectors
  MarkTrackSeen(100, true);                               // past the geometry: not read
  ASSERT_EQ(PlaceRecords(), Load::Loaded);
  const auto mark = [](std::size_t t) { return ImageState.TrackMap[t]; };
  EXPECT_EQ(mark(3), kTrackStored);
  EXPECT_EQ(mark(4), kTrackDamaged);
  EXPECT_EQ(mark(5), kTrackDamaged);
  EXPECT_EQ(mark(6), kTrackDamaged);
  EXPECT_EQ(mark(79), kTrackStored);
  std::vector<std::uint8_t> sector(512);
  ASSERT_TRUE(ReadTableSectors(4 * 9 + 1, sector));
  EXPECT_EQ(sector[0], Byte(4, 2));
  ASSERT_TRUE(ReadTableSectors(6 * 9, sector));
  EXPECT_EQ(sector[0], Byte(6, 1)) << "the first readable record of a sector is used";
}

TEST_F(SectorTableTest, TracksNotSeenAreLeftOutAndTheBootSectorIsNeeded) {
  memory.assign(16 + 9 * 512, 0);
  ClearRecords();
  for (std::uint8_t r = 1; r <= 9; ++r) ASSERT_TRUE(AddRecord(0, r, 512, 16 + (r - 1u) * 512, RecordState::Good));
  MarkTrackSeen(2, false);  // stored, no records: X
  OpenTableSource(0, false);
  UseMemorySource(memory);
  ASSERT_EQ(PlaceRecords(), Load::Loaded);
  EXPECT_EQ(ImageState.MediaType, Media2D360);
  EXPECT_EQ(ImageState.TrackMap[0], kTrackStored);
  EXPECT_EQ(ImageState.TrackMap[1], kTrackAbsent);
  EXPECT_EQ(ImageState.TrackMap[2], kTrackDamaged);
  EXPECT_EQ(ImageState.Complete, 0);
  std::vector<std::uint8_t> data(512);
  EXPECT_FALSE(ReadTableSectors(9, data));
}

TEST_F(SectorTableTest, ASingleSidedDiskIsReadFromItsEvenTracks) {
  // 40 cylinders of 8 sectors on head 0 (track indexes 0, 2, ... 78), sector (c, r) holding
  // Byte(c, r), under a block of one head and then of two; then one more record on head 1.
  for (const std::uint16_t heads : {1, 2, 3}) {
    SCOPED_TRACE(heads);
    memory.assign(16 + 40 * 8 * 512, 0);
    ClearRecords();
    for (std::uint32_t c = 0; c < 40; ++c) {
      for (std::uint8_t r = 1; r <= 8; ++r) {
        const std::uint32_t at = 16 + (c * 8 + r - 1u) * 512;
        std::fill_n(memory.begin() + at, 512, Byte(c, r));
        ASSERT_TRUE(AddRecord(c * 2, r, 512, at, RecordState::Good));
      }
    }
    if (heads == 3) {
      ASSERT_TRUE(AddRecord(3, 1, 512, 16, RecordState::Good));
    }
    const auto fields = BootFields(320, heads == 3 ? 1 : heads);
    std::copy(fields.begin(), fields.end(), memory.begin() + 16);
    OpenTableSource(0, false);
    UseMemorySource(memory);
    ASSERT_EQ(PlaceRecords(), Load::Loaded);
    if (heads != 1) {
      // Not a single-sided disk: the tracks as they come, a 2D disk with its head 1 left out.
      EXPECT_EQ(ImageState.MediaType, Media2D320);
      EXPECT_EQ(ImageState.TrackMap[1], kTrackAbsent);
      continue;
    }
    EXPECT_EQ(ImageState.MediaType, Media1D160);
    EXPECT_EQ(ImageState.Complete, 1);
    for (std::size_t t = 0; t < 40; ++t) EXPECT_EQ(ImageState.TrackMap[t], kTrackStored) << t;
    std::vector<std::uint8_t> data(512);
    ASSERT_TRUE(ReadTableSectors(39 * 8 + 7, data));
    EXPECT_EQ(data[0], Byte(39, 8));
    ASSERT_TRUE(ReadTableSectors(1 * 8, data));
    EXPECT_EQ(data[0], Byte(1, 1));
  }
}
