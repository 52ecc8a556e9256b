// The seek to the end of a file just opened for reading, answered from the status the
// opening took: it gives the size, and a read or a relative seek after it still starts at
// the end, as it would after a seek by the host.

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

TEST_F(SizeProbe, PositionAfterTheProbeIsTheEnd) {
  struct Case {
    const char* name;
    std::int64_t back;      // a seek from the current position after the probe (0: none)
    const char* expected;   // what a read of 4 bytes gets then
    std::uint32_t position; // the position after that read
  };
  const Case cases[] = {
      {"a read right after the probe is at the end", 0, "", 10},
      {"a seek back from the current position starts at the end", -3, "789", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DosHandle handle = DosOpenRead("TEN.BIN");
    ASSERT_NE(handle, kNoHandle);
    EXPECT_EQ(DosSeek(handle, 0, DosSeekFrom::End), std::optional<std::uint32_t>(10));
    if (c.back != 0) {
      EXPECT_EQ(DosSeek(handle, c.back, DosSeekFrom::Current), std::optional<std::uint32_t>(7));
    }
    std::uint8_t buffer[4] = {};
    const std::int32_t got = DosRead(handle, buffer);
    ASSERT_GE(got, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got)), c.expected);
    EXPECT_EQ(DosSeek(handle, 0, DosSeekFrom::Current), std::optional<std::uint32_t>(c.position));
    DosClose(handle);
  }
}

TEST_F(SizeProbe, PositionedReadsAndOtherFilesAreUntouched) {
  const DosHandle first = DosOpenRead("TEN.BIN");
  ASSERT_NE(first, kNoHandle);
  EXPECT_EQ(DosSeek(first, 0, DosSeekFrom::End), std::optional<std::uint32_t>(10));
  std::uint8_t buffer[3] = {};
  EXPECT_EQ(DosReadAt(first, 2, buffer), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 3), "234");
  // A file opened after it has its own size; the first one's end is still its own.
  WriteHostFile(dir_ / "TWO.BIN", "ab");
  const DosHandle second = DosOpenRead("TWO.BIN");
  ASSERT_NE(second, kNoHandle);
  EXPECT_EQ(DosSeek(second, 0, DosSeekFrom::End), std::optional<std::uint32_t>(2));
  EXPECT_EQ(DosSeek(first, 0, DosSeekFrom::End), std::optional<std::uint32_t>(10));
  EXPECT_EQ(DosRead(first, buffer), 0);
  DosClose(second);
  DosClose(first);
}

}  // namespace
