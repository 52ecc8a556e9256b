// Work done apart in a child process: what it leaves in the shared block is seen here, and a
// crash, a hang or a refusal in it is a failure here, never this process's end; the private
// copy of an open file has the file's bytes and is not the file; a process forbidden to write
// reads the file it names and can neither write nor cut it.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "platform/dos.h"

namespace {

bool WritesTheBlock() {
  std::span<std::uint8_t> block = DosSharedBlock(4096);
  if (block.empty()) return false;
  block[0] = 0xAB;
  block[4095] = 0xCD;
  return true;
}
bool Refuses() { return false; }
bool Crashes() {
  std::raise(SIGSEGV);
  return true;
}
bool Hangs() {
  for (;;) pause();
}

// The file that the forbidding child is to read and not change, open for reading here.
std::string Forbidden;
int ForbiddenHandle = -1;

// Whether every way of writing to or cutting the file fails in the child, reading it by the
// name given works, and a file of its own can still be made.
bool TriesToChangeTheFile() {
  const std::string name = DosReadOnlyName(ForbiddenHandle);
  if (name.empty()) return false;
  for (const int flags : {O_RDWR, O_WRONLY, O_WRONLY | O_APPEND, O_RDONLY | O_TRUNC, O_RDWR | O_CREAT}) {
    for (const std::string& path : {name, Forbidden}) {
      if (open(path.c_str(), flags) >= 0 || errno != EACCES) return false;
    }
  }
  if (creat(Forbidden.c_str(), 0644) >= 0 || truncate(Forbidden.c_str(), 0) == 0) return false;
  const int reader = open(name.c_str(), O_RDONLY);
  char first = 0;
  if (reader < 0 || read(reader, &first, 1) != 1 || first != 'q') return false;
  char own[] = "/tmp/qxmcp-own-XXXXXX";
  const int made = mkstemp(own);
  if (made < 0 || write(made, "x", 1) != 1) return false;
  unlink(own);
  return true;
}

}  // namespace

TEST(DosRunApart, TheChildsWorkIsSeenAndItsFaultsAreFailures) {
  std::span<std::uint8_t> block = DosSharedBlock(4096);
  ASSERT_EQ(block.size(), 4096u);
  block[0] = 0;
  block[4095] = 0;
  EXPECT_TRUE(DosRunApart(WritesTheBlock, 10));
  EXPECT_EQ(block[0], 0xAB);
  EXPECT_EQ(block[4095], 0xCD);
  EXPECT_FALSE(DosRunApart(Refuses, 10));
  EXPECT_FALSE(DosRunApart(Crashes, 10));
  EXPECT_FALSE(DosRunApart(Hangs, 1));
  EXPECT_TRUE(DosSharedBlock(8192).empty()) << "the block does not grow";
}

TEST(DosPrivateCopyName, TheCopyHoldsTheFilesBytesAndIsNotTheFile) {
  char path[] = "/tmp/qxmcp-copy-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string bytes(100000, 'q');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const std::string name = DosPrivateCopyName(fd);
  ASSERT_FALSE(name.empty());
  {
    std::fstream copy(name, std::ios::in | std::ios::out | std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, bytes);
    copy.seekp(0);
    copy << "changed";
  }
  std::ifstream original(path, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, bytes);
  close(fd);
  unlink(path);
}

TEST(DosReadOnlyName, TheChildReadsTheFileAndCannotChangeIt) {
  char path[] = "/tmp/qxmcp-forbidden-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string bytes(5000, 'q');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  Forbidden = path;
  ForbiddenHandle = open(path, O_RDONLY);
  ASSERT_GE(ForbiddenHandle, 0);
  EXPECT_TRUE(DosRunApart(TriesToChangeTheFile, 10));
  std::ifstream original(path, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, bytes);
  // This process is not forbidden anything.
  const int writer = open(path, O_WRONLY);
  EXPECT_GE(writer, 0);
  close(writer);
  close(ForbiddenHandle);
  close(fd);
  unlink(path);
}
