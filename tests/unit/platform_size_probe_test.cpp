// The size of a file just opened for reading, answered from the status the opening took; a
// later ask sees the file as it now stands. Neither moves the file's position.

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform_test_support.h"

namespace {

class SizeProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C", 1);
    ClearDriveVariables();
    StartIn(dir_.Path());
    WriteHostFile(dir_ / "TEN.BIN", "0123456789");
  }
  void TearDown() override {
    if (chdir("/") != 0) {}
  }
  ScratchDirectory dir_;
};

TEST_F(SizeProbe, TheSizeLeavesThePositionAndALaterAskSeesTheFileAsItStands) {
  const DosHandle handle = DosOpenRead("TEN.BIN");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(DosFileSize(handle), std::optional<std::uint32_t>(10));
  std::uint8_t buffer[4] = {};
  ASSERT_EQ(DosRead(handle, buffer), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 4), "0123");
  // Cut short under the open file: the next ask goes to the host.
  ASSERT_EQ(truncate((dir_ / "TEN.BIN").c_str(), 6), 0);
  EXPECT_EQ(DosFileSize(handle), std::optional<std::uint32_t>(6));
  ASSERT_EQ(DosRead(handle, buffer), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 2), "45");
  DosClose(handle);
}

TEST_F(SizeProbe, ASizePastThirtyTwoBitsIsNoSize) {
  // Sparse files: no disk space is taken.
  for (const off_t size : {off_t{0xFFFFFFFF}, off_t{0x100000000}}) {
    SCOPED_TRACE(size);
    WriteHostFile(dir_ / "HUGE.BIN", "");
    ASSERT_EQ(truncate((dir_ / "HUGE.BIN").c_str(), size), 0);
    const DosHandle handle = DosOpenRead("HUGE.BIN");
    ASSERT_NE(handle, kNoHandle);
    const std::optional<std::uint32_t> expected =
        size > 0xFFFFFFFF ? std::nullopt : std::optional<std::uint32_t>(0xFFFFFFFFu);
    EXPECT_EQ(DosFileSize(handle), expected);  // from the opening's status
    EXPECT_EQ(DosFileSize(handle), expected);  // from the host
    DosClose(handle);
  }
}

TEST_F(SizeProbe, PositionedReadsAndOtherFilesAreUntouched) {
  const DosHandle first = DosOpenRead("TEN.BIN");
  ASSERT_NE(first, kNoHandle);
  EXPECT_EQ(DosFileSize(first), std::optional<std::uint32_t>(10));
  std::uint8_t buffer[3] = {};
  EXPECT_EQ(DosReadAt(first, 2, buffer), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 3), "234");
  // A file opened after it has its own size; the first one's is still its own.
  WriteHostFile(dir_ / "TWO.BIN", "ab");
  const DosHandle second = DosOpenRead("TWO.BIN");
  ASSERT_NE(second, kNoHandle);
  EXPECT_EQ(DosFileSize(second), std::optional<std::uint32_t>(2));
  EXPECT_EQ(DosFileSize(first), std::optional<std::uint32_t>(10));
  EXPECT_EQ(DosRead(first, buffer), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 3), "012");
  DosClose(second);
  DosClose(first);
}

}  // namespace
