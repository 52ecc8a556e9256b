// Files: create with its refusals (bad names, links, read-only files, non-files), read,
// write and seek, time stamps of files and directories, attributes by name with their
// extended attribute, and the memory services.

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform_test_support.h"

namespace {

// Drives the DOS file services on a real directory of the host and checks each result from the
// other side, with stat, the extended attribute and plain reads of the files. The fixture makes a
// scratch directory current before a test, so bare DOS names land in it and host paths are built
// from dir_. Locale, zone, current directory and umask belong to the whole process, so a test that
// changes zone or umask puts the old value back. A handle from DosCreate or DosOpenRead ends in
// DosClose or DosDiscardFile, and contents, stamps and modes are mostly checked after that.
class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    // The C library takes up a changed TZ when tzset runs; conversions such as localtime_r need
    // not look at the variable themselves.
    tzset();
    ClearDriveVariables();
    StartIn(dir_.Path());
  }
  void TearDown() override {
    // Leaves the scratch directory before dir_ is destroyed, since TearDown runs ahead of the
    // fixture's destructor. The empty if only uses up the result of chdir.
    if (chdir("/") != 0) {}
  }

  // Reads the attribute of the name itself, not of a link's target. The value has no terminating
  // zero, so its length comes from the call. A missing attribute and a value longer than 16 bytes
  // both give "(none)"; "0x21" takes four.
  static std::string StoredAttribute(const std::string& path) {
    char text[16];
    const ssize_t length = lgetxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text);
    return length < 0 ? std::string("(none)") : std::string(text, static_cast<std::size_t>(length));
  }

  ScratchDirectory dir_;
};

TEST_F(DosFiles, CreateRefusesNamesDosRefuses) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"question mark", "A?.TXT"},
      {"star", "*.TXT"},
      {"backslash", "SUB\\A.TXT"},
      {"slash", "SUB/A.TXT"},
      {"drive colon", "A:B.TXT"},
      {"blank", "A B.TXT"},
      {"control byte", "A\x01.TXT"},
      {"plus", "A+B.TXT"},
      {"pipe", "A|B"},
      {"dot", "."},
      {"dot-dot", ".."},
      {"empty", ""},
  };
  // SUB has to exist, so that the two names with a separator are refused for the name and not for
  // want of the directory.
  mkdir((dir_ / "SUB").c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DosCreate(c.file), kNoHandle) << c.file;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "SUB"));
  // The one entry is SUB itself, so no refused name left a file behind, not even under an altered
  // name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 1);
}

TEST_F(DosFiles, CreateTakesDotsInsideAndDoubleByteTrail5C) {
  // In the last name 0x95 is a lead byte and 0x5C its trail byte. Read byte by byte, 0x5C would be
  // a backslash and the name would be refused as a path. The host file carries the same bytes
  // unchanged.
  for (const char* name : {"README.TXT", "A.B.C", "\x95\x5c.TXT"}) {
    SCOPED_TRACE(name);
    const DosHandle handle = DosCreate(name);
    ASSERT_NE(handle, kNoHandle);
    DosClose(handle);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / name));
  }
}

TEST_F(DosFiles, CreateKeepsTheCaseGivenAndTruncatesAnExistingNameInAnyCase) {
  WriteHostFile(dir_ / "old.txt", "old contents");
  const DosHandle handle = DosCreate("MixedCase.Txt");
  ASSERT_NE(handle, kNoHandle);
  DosClose(handle);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "MixedCase.Txt"));
  const DosHandle again = DosCreate("OLD.TXT");
  ASSERT_NE(again, kNoHandle);
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  EXPECT_EQ(DosWrite(again, bytes), 3);
  DosClose(again);
  // Three bytes and no rest of "old contents": the old text is gone, not overwritten at its start.
  // The name keeps the lower case it had on the host.
  EXPECT_EQ(ReadHostFile(dir_ / "old.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "OLD.TXT"));
}

TEST_F(DosFiles, AReplacementTakesTheOldNameOnlyWhenCommitted) {
  WriteHostFile(dir_ / "old.txt", "old contents");
  ASSERT_EQ(link((dir_ / "old.txt").c_str(), (dir_ / "other.txt").c_str()), 0);
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  // Discarded: the old file and its other name stay, and nothing is left beside them.
  DosHandle handle = DosCreate("OLD.TXT");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(DosWrite(handle, bytes), 3);
  EXPECT_EQ(ReadHostFile(dir_ / "old.txt"), "old contents");
  DosDiscardFile(handle);
  EXPECT_EQ(ReadHostFile(dir_ / "old.txt"), "old contents");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 2);
  // Committed: the name holds the new file; the other name keeps the old one.
  handle = DosCreate("OLD.TXT");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(DosWrite(handle, bytes), 3);
  ASSERT_TRUE(DosSetFileAttributes(handle, 0x21));
  EXPECT_EQ(DosCommitFile(handle), DosCommitResult::Committed);
  DosClose(handle);
  EXPECT_EQ(ReadHostFile(dir_ / "old.txt"), "new");
  EXPECT_EQ(ReadHostFile(dir_ / "other.txt"), "old contents");
  EXPECT_EQ(StoredAttribute(dir_ / "old.txt"), "0x21");
  EXPECT_EQ(StoredAttribute(dir_ / "other.txt"), "(none)");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 2);
  // A new file that is discarded is removed.
  handle = DosCreate("NEW.TXT");
  ASSERT_NE(handle, kNoHandle);
  DosDiscardFile(handle);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "NEW.TXT"));
}

TEST_F(DosFiles, AFileOpenedForReadingIsNeverAnOutput) {
  WriteHostFile(dir_ / "IN.IMG", "image");
  const DosHandle in = DosOpenRead("IN.IMG");
  ASSERT_NE(in, kNoHandle);
  // The refusal rests on the handle still open for reading. The second call spells the name in
  // another case, so the check has to find the same file and not compare the text given.
  EXPECT_EQ(DosCreate("IN.IMG"), kNoHandle);
  EXPECT_EQ(DosCreate("in.img", true), kNoHandle);
  DosClose(in);
  EXPECT_EQ(ReadHostFile(dir_ / "IN.IMG"), "image");
}

TEST_F(DosFiles, CreateNeverWritesThroughALink) {
  ScratchDirectory outside;
  WriteHostFile(outside / "target", "keep me");
  ASSERT_EQ(symlink((outside / "target").c_str(), (dir_ / "LINK.TXT").c_str()), 0);
  // A plain creating open follows a dangling link and makes its target, here a file outside the
  // directory; the check on "absent" below would catch that.
  ASSERT_EQ(symlink((outside / "absent").c_str(), (dir_ / "DANGLE.TXT").c_str()), 0);
  EXPECT_EQ(DosCreate("LINK.TXT"), kNoHandle);
  EXPECT_EQ(DosCreate("link.txt"), kNoHandle);
  EXPECT_EQ(DosCreate("DANGLE.TXT"), kNoHandle);
  EXPECT_EQ(ReadHostFile(outside / "target"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(outside / "absent"));
  // The link must not be swapped for a regular file either, which is what renaming a new file over
  // the name would do.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "LINK.TXT"));
}

TEST_F(DosFiles, CreateRefusesReadOnlyFilesDirectoriesAndFifos) {
  WriteHostFile(dir_ / "RO.TXT", "protected");
  // 0x21 is the archive bit 0x20 with the read-only bit 0x01.
  ASSERT_TRUE(DosSetAttributes("RO.TXT", 0x21));
  EXPECT_EQ(DosCreate("RO.TXT"), kNoHandle);  // refused as DOS refuses it, even to root
  EXPECT_EQ(ReadHostFile(dir_ / "RO.TXT"), "protected");
  mkdir((dir_ / "DIR").c_str(), 0755);
  EXPECT_EQ(DosCreate("DIR"), kNoHandle);
  ASSERT_EQ(mkfifo((dir_ / "FIFO").c_str(), 0644), 0);
  EXPECT_EQ(DosCreate("FIFO"), kNoHandle);  // and does not wait for a reader
  EXPECT_EQ(DosOpenRead("FIFO"), kNoHandle);  // nor for a writer
  // Z: followed by a backslash reaches the host's root, so this names /dev/null, which opens
  // without trouble as a host file and is refused for its type.
  EXPECT_EQ(DosOpenRead("Z:\\dev\\null"), kNoHandle);  // a device is no file
}

TEST_F(DosFiles, CreateNewDescribesWhatTheNameHoldsAndLeavesItAlone) {
  // A read-only, hidden file the search has not been asked about: the create meets it.
  WriteHostFile(dir_ / "OLD.TXT", "the user's");
  ASSERT_TRUE(DosSetAttributes("OLD.TXT", 0x23));
  const struct timespec stamp[2] = {{631152000, 0}, {631152000, 0}};  // 1990-01-01 00:00:00
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "OLD.TXT").c_str(), stamp, 0), 0);
  DosHandle handle = 1234;
  DosFindData taken;
  EXPECT_EQ(DosCreateNew("old.txt", handle, taken), DosNewFile::Taken);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(taken.Name, "old.txt");
  EXPECT_EQ(taken.Attributes, 0x23);
  EXPECT_EQ(taken.Size, 10u);
  EXPECT_EQ(taken.Date, (10 << 9) | (1 << 5) | 1);
  EXPECT_EQ(taken.Time, 0);
  EXPECT_EQ(ReadHostFile(dir_ / "OLD.TXT"), "the user's");
  // A directory or a link at the name is no file to decide on: refused, as by DosCreate.
  mkdir((dir_ / "DIR").c_str(), 0755);
  EXPECT_EQ(DosCreateNew("DIR", handle, taken), DosNewFile::Refused);
  ASSERT_EQ(symlink("OLD.TXT", (dir_ / "LINK.TXT").c_str()), 0);
  EXPECT_EQ(DosCreateNew("LINK.TXT", handle, taken), DosNewFile::Refused);
  ASSERT_EQ(DosCreateNew("NEW.TXT", handle, taken), DosNewFile::Made);
  DosClose(handle);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "NEW.TXT"));
}

TEST_F(DosFiles, NewFilesGetMode0666LessTheUmask) {
  // With 022 a file comes out as 0666 & ~022 = 0644 and a directory as 0777 & ~022 = 0755. The
  // mask that was in force is kept to be put back.
  const mode_t old = umask(022);
  const DosHandle handle = DosCreate("MODE.TXT");
  ASSERT_TRUE(DosMakeDirectory("MODEDIR"));
  umask(old);
  ASSERT_NE(handle, kNoHandle);
  DosClose(handle);
  struct stat info;
  ASSERT_EQ(stat((dir_ / "MODE.TXT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((dir_ / "MODEDIR").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(DosFiles, ReadsAndWrites) {
  const DosHandle out = DosCreate("DATA.BIN");
  ASSERT_NE(out, kNoHandle);
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(DosWrite(out, bytes), 10);
  DosClose(out);
  const DosHandle in = DosOpenRead("data.bin");
  ASSERT_NE(in, kNoHandle);
  EXPECT_EQ(DosFileSize(in), 10u);
  EXPECT_EQ(DosWrite(in, bytes), -1);  // opened for reading only
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(DosRead(in, std::span(buffer).first(1)), 1);
  EXPECT_EQ(buffer[0], 1);
  // A positioned read leaves the handle's position where it was, and comes up short only at
  // the end of the file.
  EXPECT_EQ(DosReadAt(in, 4, std::span(buffer).first(3)), 3);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[2], 7);
  EXPECT_EQ(DosReadAt(in, 8, buffer), 2);
  EXPECT_EQ(DosReadAt(in, 10, buffer), 0);
  EXPECT_EQ(DosRead(in, buffer), 8);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[7], 9);
  EXPECT_EQ(DosRead(in, buffer), 1);
  EXPECT_EQ(DosRead(in, buffer), 0);
  DosClose(in);
  EXPECT_EQ(DosOpenRead("MISSING.BIN"), kNoHandle);
}

TEST_F(DosFiles, MappingShowsTheFileAndSurvivesItsBeingCutShort) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Three full pages and a part of a fourth, so that cutting the file to one page leaves whole
  // pages of the mapping with no file behind them.
  std::vector<std::uint8_t> bytes(3 * page + 100);
  // The pattern gives nonzero values at the places looked at later: index 100 gives 701, stored as
  // 189. A zero read after the cut can therefore not be the file's own byte.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const DosHandle out = DosCreate("MAP.BIN");
  ASSERT_NE(out, kNoHandle);
  ASSERT_EQ(DosWrite(out, bytes), static_cast<std::int32_t>(bytes.size()));
  DosClose(out);

  const DosHandle in = DosOpenRead("MAP.BIN");
  ASSERT_NE(in, kNoHandle);
  EXPECT_TRUE(DosMapFile(in, static_cast<std::uint32_t>(bytes.size()) + 1).empty());  // longer than the file
  EXPECT_TRUE(DosMapFile(in, 0).empty());
  const auto size = static_cast<std::uint32_t>(bytes.size());
  std::span<const std::uint8_t> mapped = DosMapFile(in, size);
  ASSERT_EQ(mapped.size(), bytes.size());
  EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), bytes.begin()));
  // DosMapping hands out the mapping now in force, the same memory and not a copy.
  EXPECT_EQ(DosMapping().data(), mapped.data());
  EXPECT_FALSE(DosMappedReadFailed());

  // Another program cuts the file to one page: the lost pages read as zeros, and the
  // failure is told, instead of ending the program.
  ASSERT_EQ(truncate((dir_ / "MAP.BIN").c_str(), static_cast<off_t>(page)), 0);
  // The first page is still backed by the file. The cut alone sets no failure; only touching a
  // lost page does.
  EXPECT_EQ(mapped[100], bytes[100]);
  EXPECT_FALSE(DosMappedReadFailed());
  // Touching a page wholly past the end of the file raises SIGBUS. With pages of 4096 bytes this
  // is offset 8197, in the third page.
  EXPECT_EQ(mapped[2 * page + 5], 0);
  EXPECT_EQ(mapped[size - 1], 0);
  EXPECT_TRUE(DosMappedReadFailed());

  // A new mapping starts with no failure; closing the handle ends it.
  mapped = DosMapFile(in, static_cast<std::uint32_t>(page));
  ASSERT_EQ(mapped.size(), page);
  EXPECT_FALSE(DosMappedReadFailed());
  DosClose(in);
  // From here the span in `mapped` points at memory that is gone and must not be read.
  EXPECT_TRUE(DosMapping().empty());

  // A bus error that is not a look into a mapping still ends the program.
  const ChildResult sent = RunChild([] {
    const DosHandle again = DosOpenRead("MAP.BIN");
    // Exit code 3 marks a setup that failed, so it cannot pass for the death by signal that the
    // parent expects.
    if (again == kNoHandle || DosMapFile(again, 100).empty()) std::_Exit(3);
    // Sent while a mapping is in force, but with no access to it behind the signal: a handler that
    // swallowed every SIGBUS would let the child go on to a normal end.
    kill(getpid(), SIGBUS);
  });
  EXPECT_NE(sent.Status, 0);
  EXPECT_NE(sent.Status, 3);

  // What is not a regular file is not mapped: the caller reads it.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // A raw descriptor goes in as a DosHandle here.
  EXPECT_TRUE(DosMapFile(pipeEnds[0], 1).empty());
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST_F(DosFiles, FileTimeIsLocalTimeThroughTheZone) {
  // Years count from 1980 in the bits from 9 up, the month sits in bits 5 to 8, the day below. The
  // time has hours from bit 11, minutes from bit 5 and seconds halved, so 6 is stored as 3.
  const std::uint16_t date = (21 << 9) | (2 << 5) | 3;           // 2001-02-03
  const std::uint16_t time = (4 << 11) | (5 << 5) | (6 / 2);    // 04:05:06
  struct Case {
    const char* zone;
    time_t expected;
  };
  // In a TZ string the sign runs against the usual one: JST-9 is nine hours ahead of UTC, so
  // 04:05:06 there comes nine hours earlier, and EST5 five hours later.
  const Case cases[] = {{"UTC", 981173106}, {"JST-9", 981173106 - 9 * 3600}, {"EST5", 981173106 + 5 * 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    setenv("TZ", c.zone, 1);
    tzset();
    const DosHandle handle = DosCreate("STAMP.TXT");
    ASSERT_NE(handle, kNoHandle);
    EXPECT_TRUE(DosSetFileTime(handle, date, time));
    DosClose(handle);
    // Looked at after the close, so closing must not put the current time over the stamp.
    struct stat info;
    ASSERT_EQ(stat((dir_ / "STAMP.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, c.expected);
    EXPECT_EQ(info.st_atime, c.expected);
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST_F(DosFiles, DirectoryTimeTakesOnlyValidStamps) {
  ASSERT_TRUE(DosMakeDirectory("STAMPED"));
  struct stat before;
  ASSERT_EQ(stat((dir_ / "STAMPED").c_str(), &before), 0);
  const std::uint16_t goodDate = (21 << 9) | (2 << 5) | 3;
  const std::uint16_t goodTime = (4 << 11) | (5 << 5) | 3;
  struct Case {
    const char* name;
    std::uint16_t date;
    std::uint16_t time;
  };
  const Case refused[] = {
      {"month 0", (21 << 9) | (0 << 5) | 3, goodTime},
      {"month 13", (21 << 9) | (13 << 5) | 3, goodTime},
      {"day 0", (21 << 9) | (2 << 5) | 0, goodTime},
      {"February 30", (21 << 9) | (2 << 5) | 30, goodTime},
      {"February 29 of a common year", (21 << 9) | (2 << 5) | 29, goodTime},
      {"hour 24", goodDate, (24 << 11) | (5 << 5) | 3},
      {"minute 60", goodDate, (4 << 11) | (60 << 5) | 3},
      {"second 60", goodDate, (4 << 11) | (5 << 5) | 30},
  };
  // Each stamp has one field out of range; a second field of 30 stands for 60 seconds. A refusal
  // must leave the directory's time as it was, not move the stamp on to the next valid date.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DosSetDirectoryTime("STAMPED", c.date, c.time));
    struct stat after;
    ASSERT_EQ(stat((dir_ / "STAMPED").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
  }
  // 2000-02-29 23:59:58: 2000 is a leap year, and hour, minute and second are at their highest.
  EXPECT_TRUE(DosSetDirectoryTime("stamped", (20 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29));
  EXPECT_TRUE(DosSetDirectoryTime("STAMPED", goodDate, goodTime));
  struct stat after;
  ASSERT_EQ(stat((dir_ / "STAMPED").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, 981173106);
  EXPECT_FALSE(DosSetDirectoryTime("MISSING", goodDate, goodTime));
}

TEST_F(DosFiles, AttributesRoundTripThroughWriteBitsAndTheExtendedAttribute) {
  WriteHostFile(dir_ / "FILE.TXT");
  EXPECT_EQ(DosGetAttributes("FILE.TXT"), 0x20);  // no stored byte: archive only
  struct Case {
    std::uint8_t set;
    const char* stored;
  };
  // The order matters: 0x22 after 0x21 shows the write bit coming back. A stored "0x0" is not the
  // same as no attribute, which reads as 0x20.
  const Case cases[] = {{0x21, "0x21"}, {0x22, "0x22"}, {0x27, "0x27"}, {0x00, "0x0"}, {0x20, "0x20"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(DosSetAttributes("file.txt", c.set));
    EXPECT_EQ(DosGetAttributes("FILE.TXT"), c.set);
    EXPECT_EQ(StoredAttribute(dir_ / "FILE.TXT"), c.stored);
    struct stat info;
    ASSERT_EQ(stat((dir_ / "FILE.TXT").c_str(), &info), 0);
    if (c.set & 0x01) {
      EXPECT_EQ(info.st_mode & 0222, 0u);  // every write bit cleared
    } else {
      EXPECT_NE(info.st_mode & 0200, 0u);  // the owner's write bit back
    }
  }
  // The write bits decide read-only over the stored byte.
  chmod((dir_ / "FILE.TXT").c_str(), 0444);
  // The stored byte is still 0x20 from the last case; mode 0444 adds the read-only bit.
  EXPECT_EQ(DosGetAttributes("FILE.TXT"), 0x21);
  // DOS refuses the volume and directory bits; nothing changes.
  EXPECT_FALSE(DosSetAttributes("FILE.TXT", 0x30));
  EXPECT_FALSE(DosSetAttributes("FILE.TXT", 0x08));
  EXPECT_EQ(DosGetAttributes("FILE.TXT"), 0x21);
  EXPECT_EQ(DosGetAttributes("MISSING.TXT"), std::nullopt);
  EXPECT_FALSE(DosSetAttributes("MISSING.TXT", 0x20));
}

TEST_F(DosFiles, ReadOnlyDirectoryStaysWritable) {
  // DOS's read-only bit does not keep files from being made in a directory; an extraction
  // goes on writing into a directory whose entry is read-only.
  ASSERT_TRUE(DosMakeDirectory("RODIR"));
  EXPECT_EQ(DosGetAttributes("RODIR"), 0x10);
  ASSERT_TRUE(DosSetAttributes("RODIR", 0x03));
  // 0x13 is the 0x03 just set with the directory bit 0x10, which comes from the entry itself and
  // is not passed in.
  EXPECT_EQ(DosGetAttributes("rodir"), 0x13);
  ASSERT_TRUE(DosChangeDirectory("RODIR"));
  const DosHandle handle = DosCreate("INSIDE.TXT");
  EXPECT_NE(handle, kNoHandle);
  DosClose(handle);
}

TEST_F(DosFiles, AttributesAreNeverSetThroughALink) {
  ScratchDirectory outside;
  WriteHostFile(outside / "target");
  // Fixes the mode whatever the umask, so the comparison below is exact.
  chmod((outside / "target").c_str(), 0644);
  ASSERT_EQ(symlink((outside / "target").c_str(), (dir_ / "LINK").c_str()), 0);
  EXPECT_FALSE(DosSetAttributes("LINK", 0x21));
  struct stat info;
  ASSERT_EQ(stat((outside / "target").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(StoredAttribute(outside / "target"), "(none)");
  // A link still exists as a name (a numbered name skips it).
  EXPECT_TRUE(DosGetAttributes("LINK").has_value());
}

TEST(DosMemory, LargestBlockIsConventionalMemoryUnlessTheEnvironmentSaysOtherwise) {
  unsetenv("QXMCP_DOS_MEMORY");
  // 640 * 1024 bytes. A value that is no number falls back to this too.
  EXPECT_EQ(DosLargestFreeBlock(), 655360u);
  setenv("QXMCP_DOS_MEMORY", "2047", 1);
  EXPECT_EQ(DosLargestFreeBlock(), 2047u);
  setenv("QXMCP_DOS_MEMORY", "junk", 1);
  EXPECT_EQ(DosLargestFreeBlock(), 655360u);
  unsetenv("QXMCP_DOS_MEMORY");
  std::uint8_t* block = DosAllocate(4096);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::all_of(block, block + 4096, [](std::uint8_t b) { return b == 0; }));
  DosFree(block);
}

}  // namespace
