// The listing's printed bytes: entry line columns, attribute letters, dates and times, the
// deleted-entry verdict, count, total and free-space lines, the hex dump and the long-name
// slots it shows, the volume label and serial number lines, and ListDirectory's choices of
// what to list and count. Each case runs in a child whose standard output is captured.
#include "fatdir/listing.h"

#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "console/console.h"
#include "console/records.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/geometry.h"
#include "platform/dos.h"

namespace {

// A long-name slot whose bytes are all `fill` but its attribute byte.
void PutSlot(std::span<std::uint8_t> directory, std::size_t index, std::uint8_t fill) {
  const DirEntry entry = EntryAt(directory, index * kEntrySize);
  // The fill covers the attribute byte as well, so the long-name attribute has to be written after
  // it. That is why the dumps below show 0F as the twelfth byte of a slot.
  std::fill(entry.begin(), entry.end(), fill);
  entry[kEntryAttributes] = LongNameSlot;
}

// One entry line as printed by PrintPaddedName and PrintEntryDetails.
std::string EntryLine(const EntrySpec& e) {
  std::array<std::uint8_t, kEntrySize> bytes{};
  PutEntry(bytes, 0, e);
  return OutputOf([&] {
    // Name and size go through DecodeEntry, while attributes, date and time are passed on straight
    // from the spec. A wrong decoding of those three would not show up in these lines.
    const DecodedEntryRecord decoded = DecodeEntry(bytes);
    PrintPaddedName(decoded);
    PrintEntryDetails(e.attributes, decoded.FileSize, e.date, e.time);
  });
}

// A 720 KB image being listed (no destination), every track stored, an empty FAT.
class ListingTest : public ::testing::Test {
 protected:
  // The code under test works on globals, so everything a listing reads or adds to is set afresh
  // here. What a listing changes inside OutputOf stays in the child and does not reach the next
  // call.
  void SetUp() override {
    Options = {};
    Options.SingleDirectoryListing = 1;
    // The deleted entries in the expected output start with a question mark even though this
    // option holds a dollar sign, so a listing does not print the replacement character.
    Options.DeletedFirstChar[0] = '$';
    Arguments.clear();
    ExitStatus = 0;
    ImagePath = "Z:\\IMAGES\\DISK.IMG";
    UseMedia(Media2DD720);
    BootSector.fill(0);
    RootDirBuffer.fill(0);
    FatTable.fill(0);
    // The two reserved entries are made non-zero because PrintFreeSpace counts zero entries from
    // index 0 on.
    FatTable[0] = 0xFF9;
    FatTable[1] = 0xFFF;
    // UnpackFat is not called in this fixture, so the last cluster of a 720 KB disk is set by
    // hand.
    LastCluster = 714;
    ImageState.Complete = 1;
    ListingTotals = {};
    LongNameBytes = 0;
  }

  // The root directory as the driver hands it over.
  std::string ListRoot(std::string_view path = "") {
    return OutputOf([&] { ListDirectory(RootDirBuffer, ImageState.Geometry.RootDirSectors, path); });
  }
};

// ---- Entry lines --------------------------------------------------------------------------------

TEST_F(ListingTest, EntryLineColumns) {
  struct Case {
    const char* name;
    EntrySpec entry;
    const char* line;
  };
  // Sizes are right-aligned in nine columns, and a tenth digit pushes the rest of the line to the
  // right. Seconds are stored halved in the low five bits of the time, so the raw time 31 prints
  // as 62. Years show their last two digits, which makes 2000 and 2107 come out as 00 and 07.
  const Case cases[] = {
      {"file of 1234 bytes, 1995-03-05 14:07:08, archive only", {"README  TXT", AttrArchive, FatTime(14, 7, 8),
       FatDate(1995, 3, 5), 2, 1234}, "README   TXT      1234 95-03-05   14:07:08   _ _ _ A \r\n"},
      {"subdirectory shows the mark and five blanks", {"SUB        ", AttrDirectory, FatTime(23, 59, 58),
       FatDate(1999, 12, 31), 5, 0}, "SUB          <DIR>     99-12-31   23:59:58   _ _ _ _ \r\n"},
      {"year 2000 shows as 00", {"Y2K     DAT", 0, FatTime(0, 0, 0), FatDate(2000, 1, 1), 0, 0},
       "Y2K      DAT         0 00-01-01    0:00:00   _ _ _ _ \r\n"},
      {"the last FAT year 2107 shows as 07", {"LATE    DAT", 0, FatTime(9, 5, 4), FatDate(2107, 12, 31), 0, 7},
       "LATE     DAT         7 07-12-31    9:05:04   _ _ _ _ \r\n"},
      {"hours padded with a blank", {"NINE       ", AttrArchive, FatTime(9, 0, 2), FatDate(1980, 1, 1), 0, 1},
       "NINE                 1 80-01-01    9:00:02   _ _ _ A \r\n"},
      {"month 0, day 0 and second 62 print as stored", {"ODD     X  ", 0, 31, 0, 0, 0},
       "ODD      X           0 80-00-00    0:00:62   _ _ _ _ \r\n"},
      {"ten-digit size widens the size column", {"BIG        ", 0, 0, FatDate(1980, 1, 1), 0, 4294967295u},
       "BIG          4294967295 80-01-01    0:00:00   _ _ _ _ \r\n"},
      {"nine-digit size fills the column", {"NINEDIG    ", 0, 0, FatDate(1980, 1, 1), 0, 999999999u},
       "NINEDIG      999999999 80-01-01    0:00:00   _ _ _ _ \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntryLine(c.entry), c.line);
  }
}

TEST_F(ListingTest, AttributeLetters) {
  struct Case {
    const char* name;
    std::uint8_t attributes;
    const char* letters;
  };
  // 0x27 is the sum of read-only 0x01, hidden 0x02, system 0x04 and archive 0x20. The letters keep
  // their fixed places, with an underscore for each bit that is clear.
  const Case cases[] = {
      {"none", 0x00, "_ _ _ _"},          {"read-only", AttrReadOnly, "R _ _ _"},
      {"hidden", AttrHidden, "_ H _ _"},  {"system", AttrSystem, "_ _ S _"},
      {"archive", AttrArchive, "_ _ _ A"}, {"all four", 0x27, "R H S A"},
      {"hidden system file", 0x06, "_ H S _"},
      {"top bits are never examined", 0xC0 | AttrReadOnly, "R _ _ _"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = EntryLine({"FILE    BIN", c.attributes, 0, FatDate(1990, 6, 7), 0, 10});
    EXPECT_EQ(line, std::string("FILE     BIN        10 90-06-07    0:00:00   ") + c.letters + " \r\n");
  }
}

TEST_F(ListingTest, DeletedEntryCarriesTheRecoveryVerdict) {
  // Recoverable: an empty file. The line just ends and nothing is reported.
  Options.UndeleteMode = 1;
  PutEntry(RootDirBuffer, 0, {"\xE5MPTY   TXT", AttrArchive, FatTime(1, 2, 4), FatDate(1996, 2, 3), 0, 0});
  EXPECT_NE(ListRoot().find("?MPTY    TXT         0 96-02-03    1:02:04   _ _ _ A \r\n"), std::string::npos);

  // Unrecoverable: its first cluster is in use. Message (9) ends the line, ExitStatus 9.
  FatTable[10] = 0xFFF;
  // This overwrites entry 0, so the listing again holds a single deleted entry. Its size of 100
  // bytes needs one cluster, and cluster 10 was just marked as used.
  PutEntry(RootDirBuffer, 0, {"\xE5ONE    TXT", AttrArchive, FatTime(1, 2, 4), FatDate(1996, 2, 3), 10, 100});
  const std::string output = OutputOf(
      [&] {
        // ListDirectory returns normally after an unrecoverable entry and leaves the code in
        // ExitStatus. The child has to pass it to DosExit itself for the exit code 9 that OutputOf
        // is told to expect.
        ListDirectory(RootDirBuffer, ImageState.Geometry.RootDirSectors, "");
        DosExit(ExitStatus);
      },
      9);
  EXPECT_NE(output.find("?ONE     TXT       100 96-02-03    1:02:04   _ _ _ A " + Sjis("クラスタが無効です.(9)\n")),
            std::string::npos);
}

TEST_F(ListingTest, DottedAndPaddedNames) {
  std::array<std::uint8_t, kEntrySize> bytes{};
  PutEntry(bytes, 0, {"A       X  ", AttrDirectory});
  EXPECT_EQ(OutputOf([&] {
              const DecodedEntryRecord decoded = DecodeEntry(bytes);
              // The entry is a directory, yet the call given false prints no mark: the caller
              // decides about <DIR>, not the attribute byte.
              PrintDottedName(decoded, false);
              PrintDottedName(decoded, true);
              PrintPaddedName(decoded);
            }),
            "A       .X   A       .X   <DIR> A        X   ");
}

// ---- Count, total, free space, heading ---------------------------------------------------------

TEST_F(ListingTest, CountAndTotalLines) {
  EXPECT_EQ(OutputOf([] { PrintCountLine(3, 1234); }),
            Sjis("        3 個            1234 バイトのファイルがあります.\n"));
  // These are the largest 16-bit and 32-bit values. Both still fit their columns, nine characters
  // for the count and sixteen for the bytes, so the text after them stays aligned.
  EXPECT_EQ(OutputOf([] { PrintCountLine(65535, 4294967295u); }),
            Sjis("    65535 個      4294967295 バイトのファイルがあります.\n"));
  ListingTotals = {7, 70000};
  EXPECT_EQ(OutputOf([] { PrintGrandTotal(); }),
            Sjis("\nファイルリスト総数:\n        7 個           70000 バイトのファイルがあります.\n"));
}

TEST_F(ListingTest, FreeSpaceCountsTheFatAsLoadedUpToTheLastCluster) {
  // Clusters 2 to 714 in use but for 100 of them; entries above LastCluster are not counted.
  for (std::size_t k = 2; k <= 714; ++k) FatTable[k] = k < 102 ? 0 : 0xFFF;
  // Zero means free, so these entries would raise the result if the count ran past LastCluster to
  // the end of the table.
  for (std::size_t k = 715; k < kFatEntries; ++k) FatTable[k] = 0;
  // Clusters 2 to 101 are free, and 100 clusters of 1024 bytes make 102400.
  EXPECT_EQ(OutputOf([] { PrintFreeSpace(); }), Sjis("                      102400 バイトが使用可能です.\n"));

  // Entries 0 and 1 are counted too when they are 0.
  FatTable[0] = 0;
  FatTable[1] = 0;
  // Two more zero entries make 102 times 1024, which is 104448.
  EXPECT_EQ(OutputOf([] { PrintFreeSpace(); }), Sjis("                      104448 バイトが使用可能です.\n"));
}

TEST_F(ListingTest, Headings) {
  EXPECT_EQ(OutputOf([] { PrintDirectoryHeading(""); }), Sjis("ディレクトリは \\\n\n"));
  // The path comes without a leading backslash but with a trailing one. The heading adds the
  // leading one, so an empty path shows the root as a single backslash.
  EXPECT_EQ(OutputOf([] { PrintDirectoryHeading("SUB\\INNER\\"); }), Sjis("ディレクトリは \\SUB\\INNER\\\n\n"));
}

// ---- Hex dump and long-name slots ------------------------------------------------------------

TEST_F(ListingTest, HexDumpEndsALineAfterEverySixteenBytes) {
  std::array<std::uint8_t, 34> bytes{};
  // The cast wraps at 256: index 15 gives FF and index 16 gives 00, so the second line starts
  // again at 00.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
  const std::string line1 = " F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\r\n";
  const std::string line2 = " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n";
  EXPECT_EQ(OutputOf([&] { HexDump(std::span(bytes).first(16)); }), line1);
  EXPECT_EQ(OutputOf([&] { HexDump(std::span(bytes).first(32)); }), line1 + line2);
  // The 34 bytes are two full lines and two bytes more. The line end comes with the sixteenth
  // byte, so an unfinished last line has none and the caller must end it.
  EXPECT_EQ(OutputOf([&] { HexDump(bytes); }), line1 + line2 + " 10 11");
  EXPECT_EQ(OutputOf([&] { HexDump(std::span(bytes).first(0)); }), "");
}

TEST_F(ListingTest, LongNameSlotsKeepTheFirst32) {
  std::array<std::uint8_t, kEntrySize> slot{};
  // Each slot is filled with its own number, so a dropped or overwritten slot can be told by its
  // content. Slots 32 to 39 find the 1024 bytes full and are ignored, leaving the earlier ones
  // intact.
  for (std::uint8_t n = 0; n < 40; ++n) {
    slot.fill(n);
    CollectLongNameSlot(slot);
  }
  EXPECT_EQ(LongNameBytes, 1024);
  for (std::size_t n = 0; n < 32; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(LongNameSlots[n * kEntrySize], n);
    EXPECT_EQ(LongNameSlots[n * kEntrySize + 31], n);
  }
}

TEST_F(ListingTest, DumpShowsSlotsThenTheEntry) {
  Options.DumpEntries = 1;
  PutSlot(RootDirBuffer, 0, 0x41);
  PutSlot(RootDirBuffer, 1, 0x42);
  PutEntry(RootDirBuffer, 2, {"LONGNA~1TXT", AttrArchive, 0, FatDate(1998, 1, 2), 0, 5});
  PutEntry(RootDirBuffer, 3, {"PLAIN   TXT", AttrArchive, 0, FatDate(1998, 1, 2), 0, 6});
  EntrySpec marked{"MARKED  TXT", AttrArchive, 0, FatDate(1998, 1, 2), 0, 7};
  PutEntry(RootDirBuffer, 4, marked);
  // A non-zero reserved byte is enough to have an entry dumped even without slots, as the 01 in
  // the second dump line of MARKED shows. PLAIN has neither and gets just its entry line.
  RootDirBuffer[4 * kEntrySize + kEntryReserved + 9] = 0x01;  // last reserved byte

  const std::string slotA = " 41 41 41 41 41 41 41 41 41 41 41 0F 41 41 41 41\r\n 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41\r\n";
  const std::string slotB = " 42 42 42 42 42 42 42 42 42 42 42 0F 42 42 42 42\r\n 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42\r\n";
  const std::string output = ListRoot();
  // Slots are dumped in directory order ahead of the short entry's own 32 bytes. The date
  // 1998-01-02 is 18 * 512 + 1 * 32 + 2 = 0x2422, stored low byte first as 22 24. The sizes 5, 6
  // and 7 add up to 18.
  const std::string expected =
      " " + Sjis("ディレクトリは \\\n\n") +
      "LONGNA~1 TXT         5 98-01-02    0:00:00   _ _ _ A \r\n" + slotA + slotB +
      " 4C 4F 4E 47 4E 41 7E 31 54 58 54 20 00 00 00 00\r\n 00 00 00 00 00 00 00 00 22 24 00 00 05 00 00 00\r\n\r\n" +
      "PLAIN    TXT         6 98-01-02    0:00:00   _ _ _ A \r\n" +
      "MARKED   TXT         7 98-01-02    0:00:00   _ _ _ A \r\n" +
      " 4D 41 52 4B 45 44 20 20 54 58 54 20 00 00 00 00\r\n 00 00 00 00 00 01 00 00 22 24 00 00 07 00 00 00\r\n\r\n" +
      Sjis("        3 個              18 バイトのファイルがあります.\n");
  EXPECT_EQ(output, expected);
}

TEST_F(ListingTest, SlotsBeforeASkippedEntryWaitForTheNextListedOne) {
  Options.DumpEntries = 1;
  Options.SingleDirectoryListing = 0;
  // Root: a slot, then the deleted entry it belongs to, which is not listed.
  PutSlot(RootDirBuffer, 0, 0x61);
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // the name would become part of it.
  PutEntry(RootDirBuffer, 1, {"\xE5" "ELETED TXT", AttrArchive, 0, FatDate(1998, 1, 2), 0, 0});
  // The next directory's first listed entry shows the slot.
  std::array<std::uint8_t, 2 * kEntrySize> next{};
  // The second entry stays zero and ends the directory. It is needed because ListDirectory is told
  // one sector, room for 16 entries, while the array holds two.
  PutEntry(next, 0, {"NEXT    TXT", AttrArchive, 0, FatDate(1998, 1, 2), 0, 1});
  // Both directories are listed in one child, since the waiting slot lives in globals and would be
  // lost between two OutputOf calls. The bracketed numbers show 32 bytes still waiting after the
  // root and 0 once NEXT has been dumped.
  const std::string output = OutputOf([&] {
    ListDirectory(RootDirBuffer, ImageState.Geometry.RootDirSectors, "");
    PutFormat("[%u]", static_cast<unsigned>(LongNameBytes));
    ListDirectory(next, 1, "SUB\\");
    PutFormat("[%u]", static_cast<unsigned>(LongNameBytes));
  });
  EXPECT_EQ(output,
            "\r\n" + Sjis("ディレクトリは \\\n\n        0 個               0 バイトのファイルがあります.\n") + "[32]" +
                "\r\n" + Sjis("ディレクトリは \\SUB\\\n\n") + "NEXT     TXT         1 98-01-02    0:00:00   _ _ _ A \r\n" +
                " 61 61 61 61 61 61 61 61 61 61 61 0F 61 61 61 61\r\n 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61\r\n" +
                " 4E 45 58 54 20 20 20 20 54 58 54 20 00 00 00 00\r\n 00 00 00 00 00 00 00 00 22 24 00 00 01 00 00 00\r\n\r\n" +
                Sjis("        1 個               1 バイトのファイルがあります.\n") + "[0]");
}

// ---- What ListDirectory lists and counts -------------------------------------------------------

class ListDirectoryTest : public ListingTest {
 protected:
  void SetUp() override {
    // The base set-up clears the root directory, so it has to run before the entries are placed.
    ListingTest::SetUp();
    PutEntry(RootDirBuffer, 0, {"MYDISK     ", AttrVolumeLabel | AttrArchive});
    PutEntry(RootDirBuffer, 1, {"README  TXT", AttrArchive, FatTime(14, 7, 8), FatDate(1995, 3, 5), 2, 1234});
    PutSlot(RootDirBuffer, 2, 0x55);
    PutEntry(RootDirBuffer, 3, {"\xE5" "LD     TXT", AttrArchive, FatTime(14, 7, 8), FatDate(1995, 3, 5), 0, 0});
    PutEntry(RootDirBuffer, 4, {"HIDDEN  SYS", AttrHidden | AttrSystem, FatTime(14, 7, 8), FatDate(1995, 3, 5), 3, 10});
    PutEntry(RootDirBuffer, 5, {"SUB        ", AttrDirectory, FatTime(14, 7, 8), FatDate(1995, 3, 5), 4, 0});
    // Entry 6 is the end mark; entry 7 is never looked at.
    PutEntry(RootDirBuffer, 7, {"AFTER   TXT", AttrArchive, FatTime(14, 7, 8), FatDate(1995, 3, 5), 5, 99});
    // The end mark stands between SUB and AFTER, so AFTER turns up in the output if a scan runs
    // past it.
    RootDirBuffer[6 * kEntrySize] = EndOfDirectory;
  }
};

const std::string kReadme = "README   TXT      1234 95-03-05   14:07:08   _ _ _ A \r\n";
const std::string kOld = "?LD      TXT         0 95-03-05   14:07:08   _ _ _ A \r\n";
const std::string kHidden = "HIDDEN   SYS        10 95-03-05   14:07:08   _ H S _ \r\n";
const std::string kSub = "SUB          <DIR>     95-03-05   14:07:08   _ _ _ _ \r\n";

TEST_F(ListDirectoryTest, DefaultListingSkipsLabelSlotsDeletedAndEntriesAfterTheEnd) {
  // README, HIDDEN and SUB are the three counted. The subdirectory adds to the count but not to
  // the bytes, so the sum is 1234 + 10 = 1244.
  EXPECT_EQ(ListRoot(), " " + Sjis("ディレクトリは \\\n\n") + kReadme + kHidden + kSub +
                            Sjis("        3 個            1244 バイトのファイルがあります.\n"));
}

TEST_F(ListDirectoryTest, RecursiveHeadingFollowsAnEmptyLine) {
  Options.SingleDirectoryListing = 0;
  EXPECT_EQ(ListRoot().substr(0, 2), "\r\n");
}

TEST_F(ListDirectoryTest, UndeleteListsDeletedEntriesAndOnlyThoseWithK) {
  Options.UndeleteMode = 1;
  // The deleted entry raises the count from 3 to 4 but is empty, so the bytes stay at 1244.
  EXPECT_EQ(ListRoot(), " " + Sjis("ディレクトリは \\\n\n") + kReadme + kOld + kHidden + kSub +
                            Sjis("        4 個            1244 バイトのファイルがあります.\n"));
  // UndeleteMode stays on here; this option narrows the listing further, to deleted entries alone.
  // The subdirectory drops out of it as well.
  Options.UndeleteOnly = 1;
  EXPECT_EQ(ListRoot(), " " + Sjis("ディレクトリは \\\n\n") + kOld +
                            Sjis("        1 個               0 バイトのファイルがあります.\n"));
}

TEST_F(ListDirectoryTest, TotalsGrowAcrossDirectories) {
  ListingTotals = {5, 100};
  const std::string output = OutputOf([] {
    ListDirectory(RootDirBuffer, ImageState.Geometry.RootDirSectors, "");
    // The totals are printed from inside the child because the parent's copy does not change. The
    // root adds 3 entries and 1244 bytes to the 5 and 100 already there, which gives 8 and 1344.
    PutFormat("[%u %lu]", static_cast<unsigned>(ListingTotals.TotalEntries),
              static_cast<unsigned long>(ListingTotals.TotalBytes));
  });
  EXPECT_TRUE(output.ends_with("[8 1344]")) << output;
}

TEST_F(ListDirectoryTest, ScanStopsAtTheGivenSectors) {
  // One sector of 512 bytes holds 16 entries; an entry in the second sector is not seen.
  RootDirBuffer.fill(0);
  // There is no end mark within the first sector, so nothing but the sector count can stop the
  // scan at 16 entries of one byte each. The raw date 0x21 is month 1, day 1 of 1980.
  for (std::size_t i = 0; i < 17; ++i) PutEntry(RootDirBuffer, i, {"F       TXT", AttrArchive, 0, 0x21, 0, 1});
  const std::string output = OutputOf([] { ListDirectory(RootDirBuffer, 1, ""); });
  EXPECT_NE(output.find(Sjis("       16 個              16 バイト")), std::string::npos);
}

// ---- Volume label and serial number ----------------------------------------------------------

TEST_F(ListingTest, VolumeLabelAndSerial) {
  const std::string noLabel = Sjis("\n ドライブ Z:\\IMAGES\\DISK.IMG のボリュームラベルはありません.\n");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  // The label with NULs is given as a string_view of length 11, since a plain literal would be cut
  // at the first NUL. Its expected bytes E5 40 stand outside Sjis because they are already one
  // double-byte character in Shift-JIS.
  const Case cases[] = {
      {"no label entry", [] {}, noLabel},
      {"label MYDISK keeps its padding blanks",
       [] { PutEntry(RootDirBuffer, 0, {"MYDISK     ", AttrVolumeLabel}); },
       Sjis("\n ドライブ Z:\\IMAGES\\DISK.IMG のボリュームラベルは MYDISK     \n")},
      {"deleted label and long-name slot are not labels",
       [] {
         PutEntry(RootDirBuffer, 0, {"\xE5" "LDLABEL   ", AttrVolumeLabel});
         PutSlot(RootDirBuffer, 1, 0x41);
         PutEntry(RootDirBuffer, 2, {"FILE    TXT", AttrArchive});
       },
       noLabel},
      {"the later of two labels wins",
       [] {
         PutEntry(RootDirBuffer, 0, {"FIRST      ", AttrVolumeLabel});
         PutEntry(RootDirBuffer, 1, {"SECOND     ", AttrVolumeLabel | AttrArchive});
       },
       Sjis("\n ドライブ Z:\\IMAGES\\DISK.IMG のボリュームラベルは SECOND     \n")},
      {"a label after the end mark is not seen",
       [] {
         // Entry 1 is left all zero between the two labels and acts as the end mark.
         PutEntry(RootDirBuffer, 0, {"FIRST      ", AttrVolumeLabel});
         PutEntry(RootDirBuffer, 2, {"SECOND     ", AttrVolumeLabel});
       },
       Sjis("\n ドライブ Z:\\IMAGES\\DISK.IMG のボリュームラベルは FIRST      \n")},
      {"a NUL ends the label; a first byte 0x05 shows as 0xE5",
       [] { PutEntry(RootDirBuffer, 0, {std::string_view("\x05\x40" "AB\0\0\0\0\0\0\0", 11), AttrVolumeLabel}); },
       "\r\n " + Sjis("ドライブ Z:\\IMAGES\\DISK.IMG のボリュームラベルは") + " \xE5\x40" "AB\r\n"},
      {"serial number, most significant byte first",
       [] {
         // 0x29 at offset 0x26 is the extended boot signature that announces a serial number. The
         // four bytes after it are stored lowest first, so 4D 3C 2B 1A reads as 1A2B-3C4D.
         BootSector[0x26] = 0x29;
         BootSector[0x27] = 0x4D;
         BootSector[0x28] = 0x3C;
         BootSector[0x29] = 0x2B;
         BootSector[0x2A] = 0x1A;
       },
       noLabel + Sjis(" ボリュームシリアル番号は 1A2B-3C4D\n")},
      {"no extended boot signature, no serial line",
       [] {
         // A serial byte is set here too, so the missing line is due to the signature and not to
         // an empty serial number.
         BootSector[0x26] = 0x28;
         BootSector[0x27] = 0x4D;
       },
       noLabel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both buffers are cleared before arrange runs, so no case sees the label or serial number of
    // the one before. arrange works in the parent, and the child that prints starts with a copy of
    // what it set.
    BootSector.fill(0);
    RootDirBuffer.fill(0);
    c.arrange();
    EXPECT_EQ(OutputOf([] { ShowVolumeInfo(); }), c.expected);
  }
}

}  // namespace
