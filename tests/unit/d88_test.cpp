// D88 disks: telling the form apart by its header, the media type from the boot track, and the
// sector table and track map that the walk of every track's records builds: sector order,
// sizes and statuses, records that run past their track or the disk, and track entries that
// repeat, point into the header or at the disk's end. Disks are built in memory, written to
// a file and read through the real probe and walk.
#include "image/d88.h"
#include "image/sector_table.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "common/bytes.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/forms.h"
#include "image/geometry.h"

namespace {

constexpr std::uint8_t kMedia2D = 0x00;
constexpr std::uint8_t kMedia2DD = 0x10;
constexpr std::uint8_t kMedia2HD = 0x20;

struct Rec {
  std::uint8_t r;
  std::uint8_t n = 2;  // 512 bytes
  std::uint8_t status = kD88StatusGood;
  std::optional<std::uint16_t> dataBytes{};  // stored after the header; default 128 << n
  std::optional<std::uint16_t> dataSize{};   // as written in the header; default dataBytes
  std::optional<std::uint16_t> count{};      // the record count written; default the track's
};

constexpr std::uint32_t kDiskEnd = 0xFFFFFFFF;  // an entry override: the disk's size

// Every data byte of a record tells its track and sector, so that reads can be checked.
std::uint8_t Fill(std::size_t track, std::uint8_t r) { return static_cast<std::uint8_t>(track * 16 + r); }

std::vector<Rec> Track(unsigned sectors, std::uint8_t n = 2) {
  std::vector<Rec> recs;
  for (unsigned r = 1; r <= sectors; ++r) recs.push_back({static_cast<std::uint8_t>(r), n});
  return recs;
}

// A D88 disk of the given tracks (an empty track is not stored), with room to bend its header.
struct Disk {
  std::uint8_t media = kMedia2D;
  std::vector<std::vector<Rec>> tracks;
  std::vector<std::size_t> fileOrder;  // the order tracks are stored in; default by number
  std::vector<std::pair<std::size_t, std::uint32_t>> entryOverrides;  // track, offset written
  std::optional<std::uint32_t> diskSize{};

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out(kD88HeaderSize, 0);
    out[kD88MediaByte] = media;
    std::vector<std::uint32_t> offsets(tracks.size(), 0);
    std::vector<std::size_t> order = fileOrder;
    for (std::size_t t = order.empty() ? 0 : tracks.size(); t < tracks.size(); ++t) order.push_back(t);
    for (const std::size_t t : order) {
      if (tracks[t].empty()) continue;
      offsets[t] = static_cast<std::uint32_t>(out.size());
      for (const Rec& rec : tracks[t]) {
        const std::uint16_t bytes = rec.dataBytes.value_or(static_cast<std::uint16_t>(128u << rec.n));
        const std::uint16_t size = rec.dataSize.value_or(bytes);
        const std::uint16_t count = rec.count.value_or(static_cast<std::uint16_t>(tracks[t].size()));
        std::uint8_t header[16] = {static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2), rec.r, rec.n,
                                   static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
        header[kD88RecordStatus] = rec.status;
        header[kD88RecordDataSize] = static_cast<std::uint8_t>(size);
        header[kD88RecordDataSize + 1] = static_cast<std::uint8_t>(size >> 8);
        out.insert(out.end(), header, header + 16);
        out.insert(out.end(), bytes, Fill(t, rec.r));
      }
    }
    const std::uint32_t size = diskSize.value_or(static_cast<std::uint32_t>(out.size()));
    Put32(out, kD88DiskSize, size);
    for (std::size_t t = 0; t < tracks.size(); ++t) Put32(out, kD88TrackTable + 4 * t, offsets[t]);
    for (const auto& [t, offset] : entryOverrides) Put32(out, kD88TrackTable + 4 * t, offset == kDiskEnd ? size : offset);
    return out;
  }

  static void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
};

class D88Test : public ::testing::Test {
 protected:
  void SetUp() override {
    hostPath_ = (std::filesystem::temp_directory_path() / ("d88_test_" + std::to_string(getpid()) + ".d88")).string();
    ImagePath = "Z:" + hostPath_;
  }
  void TearDown() override {
    if (ImageHandle != kNoHandle) DosClose(ImageHandle);
    ImageHandle = kNoHandle;
    std::filesystem::remove(hostPath_);
  }

  // Writes the file and runs the size probe on it, as opening an image does.
  void Open(const std::vector<std::uint8_t>& bytes) {
    std::ofstream(hostPath_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ResetImage();
    ImageHandle = DosOpenRead(ImagePath);
    ASSERT_NE(ImageHandle, kNoHandle);
    ProbeImage();
  }

  // Probes and walks the disk; the walk must accept it.
  void Load(const Disk& disk) {
    Open(disk.Bytes());
    ASSERT_EQ(ImageState.Form, ImageForm::D88);
    ASSERT_EQ(LoadD88Disk(), Load::Loaded);
  }

  std::string hostPath_;
};

// A 2D 360 KB disk of tracks 0 to 2 stored, the rest not.
Disk ThreeTracks() {
  Disk disk;
  disk.tracks.assign(80, {});
  for (std::size_t t = 0; t < 3; ++t) disk.tracks[t] = Track(9);
  return disk;
}

// ---- Telling the form apart --------------------------------------------------------------------

TEST(IsD88File, HeaderRules) {
  struct Case {
    const char* name;
    std::uint32_t firstOffset;  // written in entry 0
    std::uint32_t diskSize;
    std::uint32_t fileSize;
    std::uint32_t otherEntry;  // written in entry 5
    bool d88;
  };
  const Case cases[] = {
      {"0x2B0 header", 0x2B0, 0x10000, 0x10000, 0, true},
      {"0x2A0 header of older files", 0x2A0, 0x10000, 0x10000, 0, true},
      {"first offset 0x2C0 is no D88 header", 0x2C0, 0x10000, 0x10000, 0, false},
      {"disk size below 0x2A0", 0x2B0, 0x29F, 0x10000, 0, false},
      {"disk size 0x2A0 is the least", 0x2A0, 0x2A0, 0x10000, 0, true},
      {"disk size past the file", 0x2B0, 0x10001, 0x10000, 0, false},
      {"disk smaller than the file: more disks follow", 0x2B0, 0x8000, 0x10000, 0, true},
      {"an entry at the disk's end stores no track", 0x2B0, 0x10000, 0x10000, 0x10000, true},
      {"an entry past the disk", 0x2B0, 0x10000, 0x10000, 0x10001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> lead(kD88HeaderSize, 0);
    Disk::Put32(lead, kD88DiskSize, c.diskSize);
    Disk::Put32(lead, kD88TrackTable, c.firstOffset);
    Disk::Put32(lead, kD88TrackTable + 4 * 5, c.otherEntry);
    EXPECT_EQ(IsD88File(lead, c.fileSize), c.d88);
  }
}

TEST(IsD88File, TheFirstNonZeroEntryCountsAndTheHeaderMustBeThere) {
  std::vector<std::uint8_t> lead(kD88HeaderSize, 0);
  Disk::Put32(lead, kD88DiskSize, 0x10000);
  EXPECT_FALSE(IsD88File(lead, 0x10000)) << "no track at all";
  Disk::Put32(lead, kD88TrackTable + 4 * 7, 0x2B0);  // tracks 0 to 6 not stored
  EXPECT_TRUE(IsD88File(lead, 0x10000));
  EXPECT_FALSE(IsD88File(std::span(lead).first(kD88OldHeaderSize), 0x10000)) << "0x2B0 header cut short";
  EXPECT_FALSE(IsD88File(std::span(lead).first(0x20), 0x10000)) << "file shorter than any header";
  // A headered image's header: the media type, then track flags of 0 and 1.
  std::vector<std::uint8_t> headered(kD88HeaderSize, 1);
  headered[0] = 3;
  EXPECT_FALSE(IsD88File(headered, 0x200000));
}

// The medium of a D88 disk from its boot track, its media byte and whether it stores tracks
// past the 84 of a 2D disk.
TEST(D88MediaByte, BootTrackAndMediaByte) {
  struct Case {
    const char* name;
    std::uint8_t media;
    std::uint32_t size;
    std::uint32_t sectors;
    bool past2D;
    std::uint8_t type;
  };
  const Case cases[] = {
      {"2HD 8 x 1024", kMedia2HD, 1024, 8, true, Media2HD8},
      {"2HD 15 x 512", kMedia2HD, 512, 15, true, Media2HD15},
      {"2HD 18 x 512", kMedia2HD, 512, 18, true, Media2HD144},
      {"2DD 8 x 512", kMedia2DD, 512, 8, true, Media2DD640},
      {"2DD 9 x 512", kMedia2DD, 512, 9, true, Media2DD720},
      {"2D 8 x 512", kMedia2D, 512, 8, false, Media2D320},
      {"2D 9 x 512", kMedia2D, 512, 9, false, Media2D360},
      {"2DD labelled 2D, 8 sectors", kMedia2D, 512, 8, true, Media2DD640},
      {"2DD labelled 2D, 9 sectors", kMedia2D, 512, 9, true, Media2DD720},
      {"2DD with few tracks stays 2DD", kMedia2DD, 512, 9, false, Media2DD720},
      {"16 x 256 of 8-bit machines", kMedia2D, 256, 16, false, 0},
      {"2HD byte with 9 sectors", kMedia2HD, 512, 9, true, 0},
      {"2DD byte with 18 sectors", kMedia2DD, 512, 18, true, 0},
      {"2D byte with 1024-byte sectors", kMedia2D, 1024, 8, false, 0},
      {"1DD media byte", 0x40, 512, 9, false, 0},
      {"2HD 8 x 512", kMedia2HD, 512, 8, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TableMediaType(c.size, c.sectors, c.past2D ? 85 : 84, c.media), c.type);
  }
}

TEST_F(D88Test, AHeaderBeatsARawSizeAndOtherFilesAreNotD88) {
  Disk disk = ThreeTracks();
  std::vector<std::uint8_t> bytes = disk.Bytes();
  bytes.resize(Medium(Media2D360).RawSize, 0);  // a D88 header at a raw size
  Open(bytes);
  EXPECT_EQ(ImageState.Form, ImageForm::D88);
  EXPECT_EQ(ImageState.MediaType, 0);
  std::fill_n(bytes.begin() + 0x1C, 4, 0);  // no disk size: no D88 header, the raw disk
  Open(bytes);
  EXPECT_EQ(ImageState.Form, ImageForm::Raw);
  EXPECT_EQ(ImageState.MediaType, Media2D360);
  bytes.resize(100);
  Open(bytes);
  EXPECT_EQ(ImageState.Form, ImageForm::Headered);
  EXPECT_EQ(ImageDataOffset(), kHeaderSize);
  EXPECT_EQ(ImageState.LeadLength, 100);
}

// ---- The walk ------------------------------------------------------------------------------------

TEST_F(D88Test, GeometryComesFromTheBootTrack) {
  struct Case {
    const char* name;
    std::uint8_t media;
    unsigned sectors;
    std::uint8_t n;
    std::size_t lastTrack;  // the highest track stored
    std::uint8_t type;      // 0: refused
  };
  const Case cases[] = {
      {"2HD 8 x 1024", kMedia2HD, 8, 3, 153, Media2HD8},
      {"2DD 9 x 512", kMedia2DD, 9, 2, 159, Media2DD720},
      {"2D 8 x 512 with 84 tracks", kMedia2D, 8, 2, 83, Media2D320},
      {"2DD labelled 2D: a track past 84", kMedia2D, 8, 2, 84, Media2DD640},
      {"16 x 256 refused", kMedia2D, 16, 1, 79, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk;
    disk.media = c.media;
    disk.tracks.assign(c.lastTrack + 1, {});
    disk.tracks[0] = Track(c.sectors, c.n);
    disk.tracks[c.lastTrack] = Track(c.sectors, c.n);
    Open(disk.Bytes());
    ASSERT_EQ(ImageState.Form, ImageForm::D88);
    if (c.type == 0) {
      EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadD88Disk(), Load::Refused); }),
                Sjis("\nこのディスクは使えません.(2) ドライブ ") + ImagePath + "\r\n");
      continue;
    }
    ASSERT_EQ(LoadD88Disk(), Load::Loaded);
    EXPECT_EQ(ImageState.MediaType, c.type);
    EXPECT_EQ(ImageState.Geometry.SectorsPerTrack, c.sectors);
  }
}

TEST_F(D88Test, NoBootSectorIsRefused) {
  const std::pair<const char*, std::function<void(Disk&)>> cases[] = {
      {"track 0 not stored", [](Disk& d) { d.tracks[0].clear(); }},
      {"track 0 without sector 1", [](Disk& d) { d.tracks[0].erase(d.tracks[0].begin()); }},
      {"boot sector with a size code past 7", [](Disk& d) { d.tracks[0][0].n = 9, d.tracks[0][0].dataBytes = 512; }},
  };
  for (const auto& [name, bend] : cases) {
    SCOPED_TRACE(name);
    Disk disk = ThreeTracks();
    bend(disk);
    Open(disk.Bytes());
    ASSERT_EQ(ImageState.Form, ImageForm::D88);
    OutputOf([] { EXPECT_EQ(LoadD88Disk(), Load::Refused); });
  }
}

TEST_F(D88Test, TrackRecords) {
  struct Case {
    const char* name;
    std::function<void(Disk&)> bend;  // changes track 1
    std::uint8_t flag;                // of track 1
    std::vector<std::uint8_t> missing;  // sectors of track 1 not in the table
  };
  const Case cases[] = {
      {"sectors in order", [](Disk&) {}, kTrackStored, {}},
      {"interleaved", [](Disk& d) { d.tracks[1] = {{1}, {6}, {2}, {7}, {3}, {8}, {4}, {9}, {5}}; }, kTrackStored, {}},
      {"one sector missing", [](Disk& d) { d.tracks[1].erase(d.tracks[1].begin() + 4); }, kTrackDamaged, {5}},
      {"a sector of 1024 bytes", [](Disk& d) { d.tracks[1][2].n = 3; }, kTrackDamaged, {3}},
      {"data size other than the size code's", [](Disk& d) { d.tracks[1][2].dataBytes = 256; }, kTrackDamaged, {3}},
      {"data CRC error: read as stored", [](Disk& d) { d.tracks[1][2].status = kD88StatusDataCrc; }, kTrackDamaged, {}},
      {"ID CRC error", [](Disk& d) { d.tracks[1][2].status = 0xA0; }, kTrackDamaged, {3}},
      {"no address mark", [](Disk& d) { d.tracks[1][2].status = 0xE0; }, kTrackDamaged, {3}},
      {"no data mark", [](Disk& d) { d.tracks[1][2].status = 0xF0; }, kTrackDamaged, {3}},
      {"deleted data is good data", [](Disk& d) { d.tracks[1][2].status = kD88StatusDeletedData; }, kTrackStored, {}},
      {"a sector number past the track is left aside", [](Disk& d) { d.tracks[1].push_back({10}); }, kTrackStored, {}},
      {"sector 0 is left aside", [](Disk& d) { d.tracks[1].push_back({0}); }, kTrackStored, {}},
      {"of a sector twice, the first readable one counts",
       [](Disk& d) {
         d.tracks[1][0].status = 0xF0;
         d.tracks[1].push_back({1});
       },
       kTrackDamaged, {}},
      {"record count 0 holds nothing", [](Disk& d) { d.tracks[1][0].count = 0; }, kTrackDamaged, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"count of 4: the rest is not read", [](Disk& d) { d.tracks[1][0].count = 4; }, kTrackDamaged, {5, 6, 7, 8, 9}},
      {"count past the track: the walk ends at the next track", [](Disk& d) { d.tracks[1][0].count = 40; },
       kTrackStored, {}},
      {"a record running into the next track ends the walk", [](Disk& d) { d.tracks[1][7].dataSize = 2000; },
       kTrackDamaged, {8, 9}},
      {"entry 0: not stored", [](Disk& d) { d.entryOverrides.push_back({1, 0}); }, kTrackAbsent,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"entry at the disk's end: not stored", [](Disk& d) { d.entryOverrides.push_back({1, kDiskEnd}); },
       kTrackAbsent, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"entry inside the header", [](Disk& d) { d.entryOverrides.push_back({1, 0x100}); }, kTrackDamaged,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"entry repeating track 0's", [](Disk& d) { d.entryOverrides.push_back({1, kD88HeaderSize}); }, kTrackDamaged,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk = ThreeTracks();
    c.bend(disk);
    Load(disk);
    EXPECT_EQ(ImageState.TrackMap[0], kTrackStored);
    EXPECT_EQ(ImageState.TrackMap[1], c.flag);
    EXPECT_EQ(ImageState.TrackMap[2], kTrackStored);
    EXPECT_EQ(ImageState.TrackMap[3], kTrackAbsent);
    for (std::uint8_t r = 1; r <= 9; ++r) {
      const bool missing = std::find(c.missing.begin(), c.missing.end(), r) != c.missing.end();
      EXPECT_EQ(ImageState.Table[9 + r - 1] == 0, missing) << "sector " << int{r};
      if (missing) continue;
      // The table points at this sector's own data, wherever its record stands.
      std::array<std::uint8_t, 512> data{};
      ASSERT_TRUE(ReadTableSectors(9 + r - 1, data));
      EXPECT_EQ(data[0], Fill(1, r));
      EXPECT_EQ(data[511], Fill(1, r));
    }
  }
}

TEST_F(D88Test, TheDiskEndsAtItsSizeAndItsUnusedEntriesMayHoldIt) {
  Disk disk = ThreeTracks();
  std::vector<std::uint8_t> bytes = disk.Bytes();
  const auto size = static_cast<std::uint32_t>(bytes.size());
  // Entries after the last track filled with the disk size, as some writers do, and a second
  // disk after the first whose bytes the walk must not take.
  for (std::size_t t = 3; t < kD88TrackEntries; ++t) Disk::Put32(bytes, kD88TrackTable + 4 * t, size);
  std::vector<std::uint8_t> file = bytes;
  file.insert(file.end(), bytes.begin(), bytes.end());
  // The last record of track 2 runs past the first disk's end.
  Disk::Put32(file, kD88DiskSize, size - 1);
  for (std::size_t t = 3; t < kD88TrackEntries; ++t) Disk::Put32(file, kD88TrackTable + 4 * t, size - 1);
  Open(file);
  ASSERT_EQ(ImageState.Form, ImageForm::D88);
  ASSERT_EQ(LoadD88Disk(), Load::Loaded);
  EXPECT_EQ(ImageState.TrackMap[1], kTrackStored);
  EXPECT_EQ(ImageState.TrackMap[2], kTrackDamaged);
  EXPECT_EQ(ImageState.Table[2 * 9 + 8], 0u);
  EXPECT_NE(ImageState.Table[2 * 9 + 7], 0u);
  EXPECT_EQ(ImageState.TrackMap[3], kTrackAbsent);
}

TEST_F(D88Test, CompleteWhenEveryTrackHoldsEverySector) {
  struct Case {
    const char* name;
    std::function<void(Disk&)> bend;
    std::uint8_t complete;
  };
  const Case cases[] = {
      {"every track whole", [](Disk&) {}, 1},
      {"a data CRC error keeps the data", [](Disk& d) { d.tracks[40][3].status = kD88StatusDataCrc; }, 1},
      {"a sector without data", [](Disk& d) { d.tracks[40][3].status = 0xF0; }, 0},
      {"a sector missing", [](Disk& d) { d.tracks[79].pop_back(); }, 0},
      {"a track not stored", [](Disk& d) { d.tracks[79].clear(); }, 0},
      {"the 2D disk's tracks past 80 do not count", [](Disk& d) { d.tracks.resize(84, {{1}}); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk;
    disk.tracks.assign(80, Track(9));
    c.bend(disk);
    Load(disk);
    EXPECT_EQ(ImageState.MediaType, Media2D360);
    EXPECT_EQ(ImageState.Complete, c.complete);
  }
}

TEST_F(D88Test, ReadsGatherSectorsAcrossRecordsAndTracks) {
  Disk disk;
  disk.tracks.assign(80, Track(9));
  disk.tracks[2] = {{1}, {6}, {2}, {7}, {3}, {8}, {4}, {9}, {5}};  // interleaved
  disk.fileOrder = {0, 3, 2, 1};  // tracks stored out of order in the file
  Load(disk);
  std::vector<std::uint8_t> data(9 * 3 * 512 + 512);
  ASSERT_TRUE(ReadTableSectors(8, data));  // track 0 sector 9 to track 3 sector 9
  for (std::size_t i = 0; i < data.size() / 512; ++i) {
    const std::size_t logical = 8 + i;
    SCOPED_TRACE(logical);
    const std::uint8_t fill = Fill(logical / 9, static_cast<std::uint8_t>(logical % 9 + 1));
    EXPECT_EQ(data[i * 512], fill);
    EXPECT_EQ(data[i * 512 + 511], fill);
  }
  // A read past the table, or over a sector not stored, fails as a whole.
  EXPECT_FALSE(ReadTableSectors(80 * 9 - 1, data));
  ImageState.Table[20] = 0;
  EXPECT_FALSE(ReadTableSectors(8, data));
}

}  // namespace
