// Helpers shared by the unit tests of the program's parts: the DOS machine started once per
// test program, as the program's start does; expected texts written in UTF-8 and converted
// to Shift-JIS with CR LF, so that they never share the program's own literals; the bytes
// a piece of the program prints, captured in a child that ends through DosExit; and the
// image in memory: a media type put in use and directory entries written field by field.
#pragma once

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/unit/platform_test_support.h"

#include "fatdir/dir_entry.h"
#include "image/geometry.h"
#include "image/loaded.h"
#include "platform/dos.h"

class DosMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    char name[] = "test";
    char* argv[] = {name, nullptr};
    DosStartup(1, argv, kProgramEndings);
  }
};

inline const ::testing::Environment* const kDosMachine = ::testing::AddGlobalTestEnvironment(new DosMachine);

// The UTF-8 text as Shift-JIS, each "\n" as CR LF.
inline std::string Sjis(std::string_view utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  std::string in(utf8);
  std::string out(in.size() * 2 + 16, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  EXPECT_NE(done, static_cast<std::size_t>(-1)) << utf8;
  out.resize(out.size() - outLeft);
  std::string crlf;
  for (const char c : out) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// Runs `body` in a child with standard output captured, expects it to end with `status`
// (DosExit flushes the console buffer) and returns what it printed.
inline std::string OutputOf(const std::function<void()>& body, int status = 0) {
  const ChildResult child = RunChild([&] {
    body();
    DosExit(0);
  });
  EXPECT_EQ(child.Status, status);
  return child.Output;
}

// The geometry of media `type` as the table gives it, with its cluster size in sectors.
inline GeometryRecord MediaGeometry(std::uint8_t type) { return Medium(type).Geometry; }

// Puts media `type` in use as an image whose boot sector is at `dataOffset` in the file (0
// raw, kLeadingHeaderSize or kHeaderSize), every track stored.
inline void UseMedia(std::uint8_t type, std::uint16_t dataOffset = 0) {
  ImageState.Form = dataOffset == kHeaderSize          ? ImageForm::Headered
                    : dataOffset == kLeadingHeaderSize ? ImageForm::LeadingHeader
                                                       : ImageForm::Raw;
  ImageState.TrackMap.fill(kTrackStored);
  UseMediumGeometry(type);
}

constexpr std::uint16_t FatDate(unsigned year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t FatTime(unsigned hours, unsigned minutes, unsigned seconds) {
  return static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// The fields of a directory entry; the rest of its bytes are 0.
struct EntrySpec {
  std::string_view name11;  // name and extension, 11 bytes
  std::uint8_t attributes = AttrArchive;
  std::uint16_t time = FatTime(14, 7, 8);
  std::uint16_t date = FatDate(1995, 3, 5);
  std::uint16_t cluster = 0;
  std::uint32_t size = 0;
};

// Writes entry `index` of a directory's bytes.
inline void PutEntry(std::span<std::uint8_t> directory, std::size_t index, const EntrySpec& e) {
  const DirEntry entry = EntryAt(directory, index * kEntrySize);
  std::fill(entry.begin(), entry.end(), 0);
  std::copy(e.name11.begin(), e.name11.end(), entry.begin());
  entry[kEntryAttributes] = e.attributes;
  entry[kEntryTime] = static_cast<std::uint8_t>(e.time);
  entry[kEntryTime + 1] = static_cast<std::uint8_t>(e.time >> 8);
  entry[kEntryDate] = static_cast<std::uint8_t>(e.date);
  entry[kEntryDate + 1] = static_cast<std::uint8_t>(e.date >> 8);
  entry[kEntryFirstCluster] = static_cast<std::uint8_t>(e.cluster);
  entry[kEntryFirstCluster + 1] = static_cast<std::uint8_t>(e.cluster >> 8);
  for (std::size_t i = 0; i < 4; ++i) entry[kEntryFileSize + i] = static_cast<std::uint8_t>(e.size >> (8 * i));
}
