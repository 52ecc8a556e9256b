// Drives and paths: Z: as the host root, mapped drives, the starting drive and directory,
// per-drive current directories, DOS path forms, case-insensitive lookup, making and
// entering directories without following links, and free space.

#include <sys/statvfs.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform_test_support.h"

namespace {

// Every test here starts from two fresh host directories mapped as A: and B: through environment
// variables. A test adds the files or mappings it needs, then calls StartIn, which enters a
// working directory and runs DosStartup. Startup is what reads the mappings, so a variable set
// after StartIn has no effect until the next start. The DOS calls that follow are checked against
// the host itself, by getcwd, the file contents or statvfs.
class DosPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C", 1);
    // A mapping inherited from the caller's environment would break the tests that count on C: or
    // Q: being no drive.
    ClearDriveVariables();
    mkdir((a_ / "WORK").c_str(), 0755);
    mkdir((a_ / "WORK/Sub").c_str(), 0755);
    mkdir((b_ / "deep").c_str(), 0755);
    setenv("QXMCP_DRIVE_A", a_.Path().c_str(), 1);
    setenv("QXMCP_DRIVE_B", b_.Path().c_str(), 1);
  }
  void TearDown() override {
    ClearDriveVariables();
    // Leaves the scratch tree before the members' destructors remove it, so the next test does not
    // begin in a deleted directory.
    if (chdir("/") != 0) {}
  }

  // A failed getcwd gives an empty string, which matches no expected path. ScratchDirectory keeps
  // canonical paths, so they compare equal to getcwd's answer even where /tmp is a link.
  static std::string Cwd() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
  }

  ScratchDirectory a_, b_;
};

TEST_F(DosPaths, StartsOnTheMappedDriveHoldingTheWorkingDirectory) {
  StartIn(a_ / "WORK/Sub");
  // Drives count from 1 for A: to 26 for Z:. As an argument to the directory and free space
  // queries, 0 means the current drive.
  EXPECT_EQ(DosGetCurrentDrive(), 1);
  EXPECT_EQ(DosGetCurrentDirectory(0), "A:\\WORK\\Sub");
  EXPECT_EQ(DosGetCurrentDirectory(2), "B:\\");  // every other drive starts at its root
  EXPECT_EQ(DosGetCurrentDirectory(26), "Z:\\");
  EXPECT_EQ(DosGetCurrentDirectory(3), std::nullopt);  // C: is not mapped
}

TEST_F(DosPaths, StartsOnZWhenNoMappedDriveHoldsTheWorkingDirectory) {
  ScratchDirectory elsewhere;
  StartIn(elsewhere.Path());
  EXPECT_EQ(DosGetCurrentDrive(), 26);
  std::string expected = "Z:" + elsewhere.Path();
  // The host path only changes its separators behind Z:, so /tmp/x is expected as Z:\tmp\x.
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(DosGetCurrentDirectory(0), expected);
}

TEST_F(DosPaths, TheLongestMappedRootWins) {
  // A: and C: now both hold WORK/Sub. C:'s root is the longer match, which leaves only Sub as the
  // directory on that drive, and A: stays at its own root.
  setenv("QXMCP_DRIVE_C", (a_ / "WORK").c_str(), 1);
  StartIn(a_ / "WORK/Sub");
  EXPECT_EQ(DosGetCurrentDrive(), 3);
  EXPECT_EQ(DosGetCurrentDirectory(0), "C:\\Sub");
  EXPECT_EQ(DosGetCurrentDirectory(1), "A:\\");
}

TEST_F(DosPaths, AMappingToAMissingDirectoryIsNoDrive) {
  setenv("QXMCP_DRIVE_D", (a_ / "missing").c_str(), 1);
  StartIn(a_.Path());
  EXPECT_EQ(DosGetCurrentDirectory(4), std::nullopt);
  EXPECT_FALSE(DosSelectDrive(4));
  EXPECT_EQ(DosGetFreeSpace(4), std::nullopt);
}

TEST_F(DosPaths, StartupReadsTheEnvironmentAgain) {
  StartIn(a_.Path());
  EXPECT_TRUE(DosGetCurrentDirectory(2).has_value());
  // B: was a drive in the first start, so it can vanish only if the second start drops what the
  // first one read.
  unsetenv("QXMCP_DRIVE_B");
  StartIn(a_.Path());
  EXPECT_FALSE(DosGetCurrentDirectory(2).has_value());
}

TEST_F(DosPaths, EachDriveKeepsItsOwnCurrentDirectory) {
  StartIn(a_.Path());
  ASSERT_TRUE(DosChangeDirectory("WORK"));
  EXPECT_EQ(Cwd(), a_ / "WORK");
  // Naming another drive changes that drive's directory; the current drive stays.
  ASSERT_TRUE(DosChangeDirectory("B:deep"));
  EXPECT_EQ(DosGetCurrentDrive(), 1);
  EXPECT_EQ(DosGetCurrentDirectory(2), "B:\\deep");
  EXPECT_EQ(Cwd(), a_ / "WORK");
  // Selecting the drive makes its directory the process's.
  ASSERT_TRUE(DosSelectDrive(2));
  EXPECT_EQ(DosGetCurrentDirectory(0), "B:\\deep");
  EXPECT_EQ(Cwd(), b_ / "deep");
  ASSERT_TRUE(DosSelectDrive(1));
  EXPECT_EQ(Cwd(), a_ / "WORK");
  // Drive 3 is unmapped, and 0 and 27 lie outside 1 to 26. A refused selection must also leave the
  // current drive as it was.
  EXPECT_FALSE(DosSelectDrive(3));
  EXPECT_FALSE(DosSelectDrive(0));
  EXPECT_FALSE(DosSelectDrive(27));
  EXPECT_EQ(DosGetCurrentDrive(), 1);
}

TEST_F(DosPaths, ResolvesEveryDosPathForm) {
  WriteHostFile(a_ / "WORK/Sub/file.txt", "sub");
  WriteHostFile(a_ / "top.txt", "top");
  WriteHostFile(b_ / "deep/b.txt", "b");
  StartIn(a_ / "WORK");
  // Gives B: a current directory other than its root while A: stays current. The case B:b.txt
  // finds its file only through that directory.
  ASSERT_TRUE(DosChangeDirectory("B:\\DEEP"));
  struct Case {
    const char* name;
    const char* path;
    const char* contents;
  };
  // The three files hold different text, so the contents tell which one a path reached. From
  // A:\WORK, the path .\Sub\..\..\top.txt goes to WORK\Sub, back to WORK, up to the root, and ends
  // at top.txt.
  const Case cases[] = {
      {"drive and root", "A:\\WORK\\SUB\\FILE.TXT", "sub"},
      {"slashes as separators", "A:/work/sub/file.txt", "sub"},
      {"relative to the current directory", "Sub\\file.txt", "sub"},
      {"root of the current drive", "\\top.txt", "top"},
      {"dot and dot-dot", ".\\Sub\\..\\..\\top.txt", "top"},
      {"dot-dot never climbs above the root", "..\\..\\..\\..\\top.txt", "top"},
      {"another drive's current directory", "B:b.txt", "b"},
      {"lower-case drive letter", "b:\\deep\\B.TXT", "b"},
      {"doubled separators", "A:\\\\WORK//Sub\\file.txt", "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DosHandle handle = DosOpenRead(c.path);
    ASSERT_NE(handle, kNoHandle) << c.path;
    std::uint8_t buffer[16];
    const std::int32_t got = DosRead(handle, buffer);
    // A count of zero or below becomes an empty string; a negative one cast to size_t would be a
    // huge length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got > 0 ? static_cast<std::size_t>(got) : 0), c.contents);
    DosClose(handle);
  }
  EXPECT_EQ(DosOpenRead("Q:\\top.txt"), kNoHandle);
  EXPECT_EQ(DosOpenRead("A:\\WORK"), kNoHandle);  // a directory is no file to read
}

TEST_F(DosPaths, LooksUpExactlyFirstThenIgnoringCase) {
  WriteHostFile(a_ / "readme.txt", "lower");
  WriteHostFile(a_ / "README.TXT", "upper");
  WriteHostFile(a_ / "Mixed.Txt", "mixed");
  StartIn(a_.Path());
  auto contents = [](const char* path) {
    const DosHandle handle = DosOpenRead(path);
    if (handle == kNoHandle) return std::string("(none)");
    std::uint8_t buffer[16];
    const std::int32_t got = DosRead(handle, buffer);
    DosClose(handle);
    return std::string(reinterpret_cast<char*>(buffer), got > 0 ? static_cast<std::size_t>(got) : 0);
  };
  EXPECT_EQ(contents("readme.txt"), "lower");
  EXPECT_EQ(contents("README.TXT"), "upper");
  // No exact match exists, so both spellings fit; R is 0x52 and r is 0x72, which puts README.TXT
  // ahead of readme.txt.
  EXPECT_EQ(contents("Readme.txt"), "upper");  // folded: the first in byte order
  EXPECT_EQ(contents("MIXED.TXT"), "mixed");
  EXPECT_EQ(contents("work\\..\\mixed.txt"), "mixed");
}

TEST_F(DosPaths, MakesAndEntersDirectoriesWithoutFollowingLinks) {
  ScratchDirectory outside;
  StartIn(a_.Path());
  ASSERT_TRUE(DosMakeDirectory("New"));
  EXPECT_TRUE(std::filesystem::is_directory(a_ / "New"));
  EXPECT_FALSE(DosMakeDirectory("NEW"));  // it exists, in another case
  EXPECT_FALSE(DosMakeDirectory("Q:\\X"));
  EXPECT_FALSE(DosMakeDirectory("WILD*"));
  EXPECT_FALSE(DosMakeDirectory("WILD?"));
  // The link leads to a real directory, so the refusals below are due to the link and not to a
  // missing target. The lower-case name reaches it through the lookup that ignores case.
  ASSERT_EQ(symlink(outside.Path().c_str(), (a_ / "LINKED").c_str()), 0);
  EXPECT_FALSE(DosMakeDirectory("LINKED"));
  EXPECT_FALSE(DosChangeDirectory("LINKED"));
  EXPECT_FALSE(DosChangeDirectory("linked"));
  EXPECT_EQ(DosGetCurrentDirectory(0), "A:\\");
  WriteHostFile(a_ / "FILE");
  EXPECT_FALSE(DosChangeDirectory("FILE"));
  EXPECT_FALSE(DosChangeDirectory("MISSING"));
  ASSERT_TRUE(DosChangeDirectory("new"));
  // The directory is reported in the host's spelling, New, not as it was typed.
  EXPECT_EQ(DosGetCurrentDirectory(0), "A:\\New");
  ASSERT_TRUE(DosChangeDirectory(".."));
  ASSERT_TRUE(DosChangeDirectory(".."));  // stays at the root
  EXPECT_EQ(DosGetCurrentDirectory(0), "A:\\");
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
}

// Word 0 is the path of the running executable. Copies of this test program run one test,
// which prints the word, so the copies' names decide what it shows.
TEST_F(DosPaths, ProgramPathGetsAnExtensionWhenItHasNone) {
  ScratchDirectory bin;
  setenv("QXMCP_DRIVE_P", bin.Path().c_str(), 1);
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // Copies this program under the given name, runs the copy in a child and cuts word 0 out of its
  // output. The variable is set only in the child, so PrintWordZero still skips in this process.
  auto wordZero = [&](const std::string& name) {
    const std::string program = bin / name;
    std::filesystem::copy_file(self, program);
    const ChildResult child = RunChild([&] {
      setenv("QXMCP_PRINT_WORD_ZERO", "1", 1);
      execl(program.c_str(), program.c_str(), "--gtest_filter=DosPathsChild.PrintWordZero", nullptr);
      // Reached only when execl fails; the output then has no marker and the result is "(none)".
      _exit(99);
    });
    const std::size_t start = child.Output.find("WORD0[");
    const std::size_t end = child.Output.find(']', start);
    // The marker WORD0[ is 6 characters long. With it at 100 and the bracket at 118, the 12
    // characters from 106 are taken, as many as P:\qxmcp.EXE has.
    return start == std::string::npos ? std::string("(none)") : child.Output.substr(start + 6, end - start - 6);
  };
  EXPECT_EQ(wordZero("qxmcp"), "P:\\qxmcp.EXE");
  EXPECT_EQ(wordZero("qx.tool"), "P:\\qx.tool");
  // Without P: no mapped drive holds the copy, so its path is expected under Z:.
  unsetenv("QXMCP_DRIVE_P");
  std::string onZ = "Z:" + bin.Path() + "/other.EXE";
  for (char& c : onZ) c = c == '/' ? '\\' : c;
  EXPECT_EQ(wordZero("other"), onZ);
}

// Run only in the copies made by ProgramPathGetsAnExtensionWhenItHasNone (a ...Child suite is
// left out of the registered tests).
TEST(DosPathsChild, PrintWordZero) {
  if (std::getenv("QXMCP_PRINT_WORD_ZERO") == nullptr) GTEST_SKIP() << "runs only as a child";
  // The argument is a bare x, so the path printed can only come from the running executable.
  char name[] = "x";
  char* argv[] = {name, nullptr};
  const std::vector<std::string> words = DosStartup(1, argv, kProgramEndings);
  std::printf("WORD0[%s]\n", words.empty() ? "" : words[0].c_str());
  std::fflush(stdout);
}

TEST_F(DosPaths, FreeSpaceOfAnExistingDrive) {
  StartIn(a_.Path());
  const std::optional<DosFreeSpace> space = DosGetFreeSpace(0);
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(space->BytesPerCluster, 0u);
  struct statvfs info;
  ASSERT_EQ(statvfs(a_.Path().c_str(), &info), 0);
  // Wide arithmetic: the count is the host's, not cut to 16 bits. Other programs write to
  // the same disk between the two queries, so the counts are compared within a margin.
  EXPECT_EQ(space->BytesPerCluster, info.f_frsize);
  const std::uint64_t host = info.f_bavail;
  // One percent plus 1024 clusters: a host count of 1000000 allows a difference of 11024.
  const std::uint64_t margin = host / 100 + 1024;
  EXPECT_LE(space->AvailableClusters, host + margin);
  // The margin is added on the left because host - margin would wrap around on a nearly full disk,
  // these being unsigned.
  EXPECT_GE(space->AvailableClusters + margin, host);
  EXPECT_TRUE(DosGetFreeSpace(2).has_value());
  EXPECT_TRUE(DosGetFreeSpace(26).has_value());
  EXPECT_FALSE(DosGetFreeSpace(3).has_value());
}

}  // namespace
