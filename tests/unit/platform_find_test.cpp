// Find first and find next: DOS 8.3 wildcard rules over host names, long host names, the
// attribute mask, the order of matches and patterns that carry a drive and directory.

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform_test_support.h"

namespace {

// Checks the DOS name search at two levels. Tables of pattern and file name go straight to the
// matcher, with no files involved; then searches run over a real scratch directory, where names,
// attributes, sizes and stamps come from the host. DosFindFirst starts a search and DosFindNext
// goes on with it through the same DosFindData, which holds both the current match and what the
// search needs to continue. A last table checks which byte strings count as 8.3 names.
struct MatchCase {
  const char* name;
  const char* pattern;
  const char* file;
  bool matches;
};

// The cases follow from names padded with blanks to eight and three places. "fd " equals the
// padded extension of X.FD but not FDD, and a question mark accepts a blank. A star fills the rest
// of its part with question marks, which is why "*K" finds ZZZ. A pattern without a dot asks for a
// blank extension.
TEST(DosWildcard, MatchesAsDosDoesForEightDotThreeNames) {
  const MatchCase cases[] = {
      {"star dot star finds a name with extension", "*.*", "DISK.QXM", true},
      {"star dot star finds a name without extension", "*.*", "README", true},
      {"bare star finds only names without extension", "*", "DISK.QXM", false},
      {"bare star finds a name without extension", "*", "README", true},
      {"extension compares case-insensitively", "disk.qxm", "DISK.QXM", true},
      {"name compares case-insensitively", "DISK.QXM", "disk.qxm", true},
      {"blank-padded fd finds the two-letter FD", "X.fd ", "X.FD", true},
      {"blank-padded 2d finds the two-letter 2D", "X.2d ", "X.2D", true},
      {"blank-padded fd does not find FDD", "X.fd ", "X.FDD", false},
      {"three letters do not find two", "X.fdd", "X.FD", false},
      {"question mark matches a padding blank", "X.F?", "X.F", true},
      {"question mark matches a letter", "DIS?.QXM", "DISK.QXM", true},
      {"question marks match a shorter name", "????????.???", "A.B", true},
      {"star fills the rest of the name part", "D*.QXM", "DISK.QXM", true},
      {"letters after a star are ignored as DOS ignores them", "*K.QXM", "ZZZ.QXM", true},
      {"star fills the rest of the extension", "DISK.Q*", "DISK.QXN", true},
      {"a different extension does not match", "*.qxm", "DISK.IMG", false},
      {"a pattern name longer than eight is cut to eight", "ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},
      {"extension is not matched by a name without one", "README.*", "README", true},
      {"name part must match entirely", "DISK.QXM", "DISKS.QXM", false},
      {"a trail byte that looks like a letter is not folded", "\x83\x61.TXT", "\x83\x41.TXT", false},
      {"a double-byte name matches itself", "\x95\x5c.TXT", "\x95\x5c.TXT", true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchDosWildcard(c.pattern, c.file), c.matches) << c.pattern << " / " << c.file;
  }
}

// A long file name is split at its last dot, so archive.tar.gz has the extension gz, while the
// pattern is split at its first. By parts "a.long.name.img" would miss the file of that name, so a
// name equal as a whole has to match too. Nothing in the file's name is cut: qxmx is not qxm.
TEST(DosWildcard, MatchesLongHostNamesPartByPart) {
  const MatchCase cases[] = {
      {"star finds a long name with a blank", "*.img", "my disk.img", true},
      {"star finds a long name part", "*.img", "a rather long name.img", true},
      {"a longer extension is not found", "*.qxm", "a.qxmx", false},
      {"a longer extension on an 8.3-length name is not found", "*.qxm", "disk.qxmx", false},
      {"the extension is taken after the last dot", "*.gz", "archive.tar.gz", true},
      {"an exact long name finds itself", "My Disk.IMG", "my disk.img", true},
      {"a blank-padded extension finds a long name's two letters", "my disk.fd ", "my disk.fd", true},
      {"star-less name must match entirely", "my.img", "my disk.img", false},
      {"a prefix and a star", "my*.img", "my disk.img", true},
      {"bare star skips a long name with an extension", "*", "my disk.img", false},
      {"bare star finds a long name without extension", "*", "my long name", true},
      {"star dot star finds a dot file", "*.*", ".profile", true},
      {"star dot img does not find a dot file", "*.img", ".profile", false},
      // The pattern is split once, at its first dot, for short and long names alike.
      {"a second dot in the pattern ends its extension, for a long name", "*.img.qxm", "my disk.img", true},
      {"a second dot in the pattern ends its extension, for an 8.3 name", "*.img.qxm", "B.IMG", true},
      {"a long name with several dots given as it stands finds itself", "a.long.name.img", "A.LONG.NAME.IMG", true},
      {"the second byte of a double-byte character never folds", "\x83" "A.TXT", "\x83" "a.TXT", false},
      {"nor in a long name", "\x83" "A long.TXT", "\x83" "a long.TXT", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchDosWildcard(c.pattern, c.file), c.matches) << c.pattern << " / " << c.file;
  }
}

// The zone is not fixed here, so a test that looks at stamps sets TZ itself.
class DosFind : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C", 1);
    ClearDriveVariables();
    StartIn(dir_.Path());
  }
  void TearDown() override {
    if (chdir("/") != 0) {}
  }

  // Gathers the names in the order the search gives them. The loop hands the same data to each
  // DosFindNext, since the search continues from it. No match, a missing directory and an unknown
  // drive all come out as an empty list.
  std::vector<std::string> FindAll(std::string_view pattern, std::uint8_t mask) {
    std::vector<std::string> names;
    DosFindData data;
    for (bool found = DosFindFirst(pattern, mask, data); found; found = DosFindNext(data)) names.push_back(data.Name);
    return names;
  }

  ScratchDirectory dir_;
};

using Names = std::vector<std::string>;

TEST_F(DosFind, ReturnsMatchesInByteOrderOfHostNames) {
  // Written in an order other than the sorted one, so the result cannot rest on the order of
  // creation. B.img and a.qxmx must stay out: the extension has to match to its end.
  for (const char* name : {"b.qxm", "A.QXM", "c.QXM", "B.img", "a.qxmx"}) WriteHostFile(dir_ / name);
  EXPECT_EQ(FindAll("*.qxm", 0x23), (Names{"A.QXM", "b.qxm", "c.QXM"}));
  // The same run repeats identically.
  EXPECT_EQ(FindAll("*.qxm", 0x23), (Names{"A.QXM", "b.qxm", "c.QXM"}));
}

TEST_F(DosFind, SearchesSeeWhatServicesChangedInBetween) {
  // Searches that follow each other directly share one reading of their directory; a file
  // made between them through the services is seen by the next search.
  EXPECT_EQ(FindAll("NEW.*", 0x23), Names{});
  // This second search reuses the reading made by the first; if DosCreate left that reading in
  // force, the search after it would miss NEW.TXT.
  EXPECT_EQ(FindAll("*.TXT", 0x23), Names{});
  const DosHandle made = DosCreate("NEW.TXT");
  ASSERT_NE(made, kNoHandle);
  DosClose(made);
  EXPECT_EQ(FindAll("NEW.*", 0x23), (Names{"NEW.TXT"}));
  // Another directory is read for itself, even right after a search here.
  ASSERT_EQ(mkdir((dir_ / "SUB").c_str(), 0755), 0);
  WriteHostFile(dir_ / "SUB/INNER.TXT");
  EXPECT_EQ(FindAll("SUB\\*.TXT", 0x23), (Names{"INNER.TXT"}));
}

TEST_F(DosFind, FindsTwoLetterExtensionsThroughBlankPaddedPatterns) {
  for (const char* name : {"X.FD", "X.2D", "X.FDD", "X.2DD"}) WriteHostFile(dir_ / name);
  EXPECT_EQ(FindAll("X.fd ", 0x23), (Names{"X.FD"}));
  EXPECT_EQ(FindAll("X.2d ", 0x23), (Names{"X.2D"}));
}

TEST_F(DosFind, CarriesTheWholeLongName) {
  WriteHostFile(dir_ / "my disk image.img", std::string(1000, 'x'));
  DosFindData data;
  ASSERT_TRUE(DosFindFirst("*.img", 0x23, data));
  EXPECT_EQ(data.Name, "my disk image.img");
  EXPECT_EQ(data.Size, 1000u);
  // Nothing was stored for this file, so it reports the archive bit alone.
  EXPECT_EQ(data.Attributes, 0x20);
  EXPECT_FALSE(DosFindNext(data));
}

TEST_F(DosFind, HonoursTheAttributeMask) {
  WriteHostFile(dir_ / "plain.dat");
  WriteHostFile(dir_ / "hidden.dat");
  WriteHostFile(dir_ / "system.dat");
  WriteHostFile(dir_ / "readonly.dat");
  WriteHostFile(dir_ / ".dotfile.dat");
  mkdir((dir_ / "subdir.dat").c_str(), 0755);
  // Hidden is 0x02, system 0x04 and directory 0x10: an entry with one of these is found only when
  // the mask has that bit as well. Read-only 0x01 and archive 0x20 keep nothing out, so
  // readonly.dat turns up even with mask 0x00.
  ASSERT_TRUE(DosSetAttributes("hidden.dat", 0x22));
  ASSERT_TRUE(DosSetAttributes("system.dat", 0x24));
  ASSERT_TRUE(DosSetAttributes("readonly.dat", 0x21));
  // 0x23: ordinary, read-only and hidden files; no system file, no directory. A host dot
  // file is an ordinary file.
  EXPECT_EQ(FindAll("*.dat", 0x23), (Names{".dotfile.dat", "hidden.dat", "plain.dat", "readonly.dat"}));
  // 0x27 adds system files.
  EXPECT_EQ(FindAll("*.dat", 0x27), (Names{".dotfile.dat", "hidden.dat", "plain.dat", "readonly.dat", "system.dat"}));
  // 0x00: only the ordinary and read-only files.
  EXPECT_EQ(FindAll("*.dat", 0x00), (Names{".dotfile.dat", "plain.dat", "readonly.dat"}));
  // 0x10 adds directories.
  EXPECT_EQ(FindAll("*.dat", 0x10), (Names{".dotfile.dat", "plain.dat", "readonly.dat", "subdir.dat"}));
  DosFindData data;
  ASSERT_TRUE(DosFindFirst("readonly.dat", 0x23, data));
  EXPECT_EQ(data.Attributes, 0x21);
  // The data of the last search is used again; DosFindFirst starts over whatever it held.
  ASSERT_TRUE(DosFindFirst("subdir.dat", 0x10, data));
  EXPECT_EQ(data.Attributes, 0x10);
}

TEST_F(DosFind, DotFileMarkedHiddenIsHidden) {
  WriteHostFile(dir_ / ".secret");
  ASSERT_TRUE(DosSetAttributes(".secret", 0x22));
  // 0x21 and 0x23 differ only in the hidden bit 0x02. It is the stored attribute that hides the
  // file, not the dot in its name.
  EXPECT_EQ(FindAll("*.*", 0x21), Names{});
  EXPECT_EQ(FindAll("*.*", 0x23), Names{".secret"});
}

TEST_F(DosFind, DotEntriesOnlyInDirectorySearchesBelowTheRoot) {
  WriteHostFile(dir_ / "file");
  EXPECT_EQ(FindAll("*.*", 0x27), Names{"file"});
  // 0x37 is 0x27 with the directory bit. The dot entries go through the pattern like other names:
  // "*.*" finds them, while "*.dat" with mask 0x10 above does not.
  EXPECT_EQ(FindAll("*.*", 0x37), (Names{".", "..", "file"}));
}

TEST_F(DosFind, LinkToAFileCountsAsTheFileAndADanglingLinkIsNothing) {
  WriteHostFile(dir_ / "target.bin", "12345");
  // The target is relative and is looked up from the directory that holds the link.
  ASSERT_EQ(symlink("target.bin", (dir_ / "link.img").c_str()), 0);
  ASSERT_EQ(symlink("missing.bin", (dir_ / "dangling.img").c_str()), 0);
  DosFindData data;
  ASSERT_TRUE(DosFindFirst("*.img", 0x23, data));
  EXPECT_EQ(data.Name, "link.img");
  // The size of the target's "12345". The link's own size would be 10, the length of the text
  // "target.bin".
  EXPECT_EQ(data.Size, 5u);
  EXPECT_FALSE(DosFindNext(data));
}

TEST_F(DosFind, PatternMayCarryADriveAndADirectory) {
  mkdir((dir_ / "Disks").c_str(), 0755);
  WriteHostFile(dir_ / "Disks/one.qxm");
  WriteHostFile(dir_ / "top.qxm");
  // The directory is Disks on the host, so directory names are matched in any case like file
  // names, and either slash separates them.
  EXPECT_EQ(FindAll("disks\\*.qxm", 0x23), Names{"one.qxm"});
  EXPECT_EQ(FindAll("DISKS/*.QXM", 0x23), Names{"one.qxm"});
  // After the drive comes the host's absolute path. Without a slash after the colon, as in
  // "Z:*.qxm", the search is in the current directory.
  const std::string absolute = "Z:" + dir_.Path() + "/disks/*.qxm";
  EXPECT_EQ(FindAll(absolute, 0x23), Names{"one.qxm"});
  EXPECT_EQ(FindAll("Z:*.qxm", 0x23), Names{"top.qxm"});
  // A drive that does not exist, and a directory that does not, find nothing.
  EXPECT_EQ(FindAll("Q:*.qxm", 0x23), Names{});
  EXPECT_EQ(FindAll("nowhere\\*.qxm", 0x23), Names{});
  // A pattern that ends in its separator has an empty name part, and that matches no file.
  EXPECT_EQ(FindAll("disks\\", 0x23), Names{});
}

TEST_F(DosFind, ReportsTheModificationStampInLocalTime) {
  WriteHostFile(dir_ / "stamp.dat");
  const DosHandle handle = DosOpenRead("stamp.dat");
  ASSERT_NE(handle, kNoHandle);
  DosClose(handle);
  // 2001-02-03 04:05:06 UTC.
  const struct timespec times[2] = {{981173106, 0}, {981173106, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "stamp.dat").c_str(), times, 0), 0);
  setenv("TZ", "UTC", 1);
  tzset();
  DosFindData data;
  ASSERT_TRUE(DosFindFirst("stamp.dat", 0x23, data));
  EXPECT_EQ(data.Date, (21 << 9) | (2 << 5) | 3);
  // Seconds are kept in units of two, so 6 is stored as 3.
  EXPECT_EQ(data.Time, (4 << 11) | (5 << 5) | 3);
  setenv("TZ", "JST-9", 1);
  tzset();
  ASSERT_TRUE(DosFindFirst("stamp.dat", 0x23, data));
  // The same instant nine hours ahead: 04:05:06 becomes 13:05:06 on the same date. The stamp has
  // to be converted in the zone now set, though the file has not changed since the last search.
  EXPECT_EQ(data.Time, (13 << 11) | (5 << 5) | 3);
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace

// A candidate 8.3 name is stepped through by the one pair rule of the program: a lead byte
// pairs only with a byte that can stand second.
TEST(DosShortName, PairsFollowTheCommonRule) {
  // A second byte lies in 0x40 to 0xFC without 0x7F. 'A' is 0x41 and pairs, and so does 0x5C,
  // which is then no backslash. '!' is 0x21 and the dot 0x2E, both too low, so the lead byte
  // before them stands alone and the name is refused, as it is when the text ends after a lead
  // byte.
  struct Case {
    const char* name;
    const char* folded;
    bool shortName;
  } cases[] = {
      {"a double-byte character", "\x83" "A.TXT", true},
      {"a trail byte 0x5C", "\x83\x5C" "X.TXT", true},
      {"a lead byte before a byte that cannot stand second", "\x81" "!X.TXT", false},
      {"a lead byte at the end of the name part", "ABC\x81.TXT", false},
      {"a lead byte at the end of the extension", "ABC.TX\x81", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDosShortName(c.folded), c.shortName);
  }
}
