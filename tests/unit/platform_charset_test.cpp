// Character sets at the layer's edge: in a UTF-8 locale words, variables and host names
// arrive as CP932 and CP932 names are made as UTF-8 host names; the bytes of a host name that
// CP932 cannot hold are carried through the program and come back unchanged. In the C locale
// every byte passes unchanged.

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform_test_support.h"

namespace {

// 日本語 and 表 (whose second byte is 0x5C) in both character sets.
constexpr const char* kNihongoUtf8 = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
constexpr const char* kNihongoSjis = "\x93\xfa\x96\x7b\x8c\xea";
constexpr const char* kHyouUtf8 = "\xe8\xa1\xa8";
constexpr const char* kHyouSjis = "\x95\x5c";
// The bytes 0x82, 0xA0, 0xFE and 0xFF as the program carries them: row 0x85, which CP932 leaves
// empty, one second byte for each byte from 0x80 on, 0x5C and 0x7F left out.
constexpr const char* kCarried82A0 = "\x85\x42\x85\x61";
constexpr const char* kCarriedFFFE = "\x85\xc1\x85\xc0";

class DosCharset : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("QXMCP");
    setenv("LC_ALL", "C", 1);
    if (chdir("/") != 0) {}
    StartIn("/");
  }
  void Start(const char* locale, std::vector<std::string> words = {}) {
    setenv("LC_ALL", locale, 1);
    ClearDriveVariables();
    words_ = StartIn(dir_.Path(), std::move(words));
  }
  std::vector<std::string> FindAll(std::string_view pattern) {
    std::vector<std::string> names;
    DosFindData data;
    for (bool found = DosFindFirst(pattern, 0x37, data); found; found = DosFindNext(data)) {
      if (data.Name != "." && data.Name != "..") names.push_back(data.Name);
    }
    return names;
  }
  static bool Opens(const std::string& name) {
    const DosHandle handle = DosOpenRead(name);
    DosClose(handle);
    return handle != kNoHandle;
  }

  ScratchDirectory dir_;
  std::vector<std::string> words_;
};

using Names = std::vector<std::string>;

TEST_F(DosCharset, Utf8LocaleHandsWordsAndVariablesOnAsCp932) {
  setenv("QXMCP", (std::string("/c") + kHyouUtf8).c_str(), 1);
  Start("C.UTF-8", {kNihongoUtf8, "ascii", "\xff\xfe"});
  ASSERT_EQ(words_.size(), 4u);
  EXPECT_EQ(words_[1], kNihongoSjis);
  EXPECT_EQ(words_[2], "ascii");
  EXPECT_EQ(words_[3], kCarriedFFFE);  // not UTF-8: the bytes carried as they came
  EXPECT_EQ(DosGetEnvironment("QXMCP"), std::string("/c") + kHyouSjis);
  EXPECT_EQ(DosGetEnvironment("QXMCP_NOT_SET"), std::nullopt);
}

TEST_F(DosCharset, Utf8LocaleMakesCp932NamesAsUtf8HostNames) {
  Start("C.UTF-8");
  const std::string file = std::string(kHyouSjis) + ".TXT";
  const DosHandle handle = DosCreate(file);
  ASSERT_NE(handle, kNoHandle);
  DosClose(handle);
  EXPECT_TRUE(std::filesystem::exists(dir_ / (std::string(kHyouUtf8) + ".TXT")));
  EXPECT_EQ(FindAll("*.txt"), Names{file});
  EXPECT_TRUE(Opens(std::string(kHyouSjis) + ".txt"));
  // Directories both ways, and the current directory in CP932.
  ASSERT_TRUE(DosMakeDirectory(kNihongoSjis));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / kNihongoUtf8));
  ASSERT_TRUE(DosChangeDirectory(kNihongoSjis));
  const std::optional<std::string> current = DosGetCurrentDirectory(0);
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->substr(current->size() - 7), std::string("\\") + kNihongoSjis);
}

TEST_F(DosCharset, Utf8LocaleShowsAUtf8WorkingDirectoryInCp932) {
  mkdir((dir_ / kHyouUtf8).c_str(), 0755);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("QXMCP_DRIVE_D", dir_.Path().c_str(), 1);
  StartIn(dir_ / kHyouUtf8);
  unsetenv("QXMCP_DRIVE_D");
  EXPECT_EQ(DosGetCurrentDirectory(0), std::string("D:\\") + kHyouSjis);
  // A path through it: the 0x5C trail byte is no separator.
  WriteHostFile(dir_ / (std::string(kHyouUtf8) + "/in.bin"));
  EXPECT_TRUE(Opens(std::string("D:\\") + kHyouSjis + "\\in.bin"));
}

TEST_F(DosCharset, HostNamesThatDoNotConvertAreCarriedAndStillOpen) {
  // Not UTF-8 on the host; the first is valid CP932 (あ), the second is neither.
  WriteHostFile(dir_ / "\x82\xa0.bin", "sjis bytes");
  WriteHostFile(dir_ / "\xff\xfe.bin", "raw bytes");
  Start("C.UTF-8");
  EXPECT_EQ(FindAll("*.bin"), (Names{std::string(kCarried82A0) + ".bin", std::string(kCarriedFFFE) + ".bin"}));
  for (const std::string& name : FindAll("*.bin")) {
    SCOPED_TRACE(name);
    const DosHandle handle = DosOpenRead(name);
    ASSERT_NE(handle, kNoHandle);
    std::uint8_t buffer[16];
    const std::int32_t got = DosRead(handle, buffer);
    DosClose(handle);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got)),
              name[1] == '\x42' ? "sjis bytes" : "raw bytes");
  }
}

TEST_F(DosCharset, HostNamesComeBackByteForByte) {
  Start("C.UTF-8");
  struct Case {
    const char* name;
    std::string host;
    std::string dos;  // empty: only the way back is checked
  };
  const Case cases[] = {
      {"Japanese converts", kNihongoUtf8, kNihongoSjis},
      {"a character CP932 has not is carried", "caf\xc3\xa9", "caf\x85\x85\x85\x6a"},
      {"WAVE DASH, which CP932 would fold into the fullwidth tilde", "\xe3\x80\x9c", ""},
      {"a character of four bytes among Japanese", std::string(kHyouUtf8) + "\xf0\x9f\x98\x80" + kHyouUtf8, ""},
      {"bytes of no character", "\xc3(\xff\xe6\x97", ""},
      {"Shift-JIS bytes on a UTF-8 host", "\x82\xa0", kCarried82A0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dos = HostToDos(c.host);
    if (!c.dos.empty()) {
      EXPECT_EQ(dos, c.dos);
    }
    EXPECT_EQ(DosToHost(dos), c.host);
    // Shown as the host shows the name where it is UTF-8, as Shift-JIS where that is what
    // its bytes are.
    std::string shown;
    AppendCp932AsUtf8(dos, false, shown);
    if (c.host[0] != '\x82' && c.host[0] != '\xc3') {
      EXPECT_EQ(shown, c.host);
    }
  }
  std::string shown;
  AppendCp932AsUtf8(kCarried82A0, false, shown);
  EXPECT_EQ(shown, "\xe3\x81\x82");  // あ
  shown.clear();
  // A character cut short at the end of a flush waits for the rest.
  const std::string cafe = HostToDos("caf\xc3\xa9");
  EXPECT_EQ(AppendCp932AsUtf8(cafe.substr(0, 5), true, shown), 3u);
  EXPECT_EQ(shown, "caf");
}

TEST_F(DosCharset, CLocalePassesEveryByteUnchanged) {
  setenv("QXMCP", kHyouUtf8, 1);
  Start("C", {kNihongoUtf8, kNihongoSjis});
  ASSERT_EQ(words_.size(), 3u);
  EXPECT_EQ(words_[1], kNihongoUtf8);
  EXPECT_EQ(words_[2], kNihongoSjis);
  EXPECT_EQ(DosGetEnvironment("QXMCP"), kHyouUtf8);
  const std::string file = std::string(kHyouSjis) + ".TXT";
  const DosHandle handle = DosCreate(file);
  ASSERT_NE(handle, kNoHandle);
  DosClose(handle);
  EXPECT_TRUE(std::filesystem::exists(dir_ / file));  // the CP932 bytes as the host name
  WriteHostFile(dir_ / (std::string(kHyouUtf8) + ".TXT"));
  EXPECT_EQ(FindAll("*.TXT"), (Names{file, std::string(kHyouUtf8) + ".TXT"}));
}

}  // namespace
