// The destinations that the fuzzing harness fills before a run, and the checks after it:
// out/ holds files named as the image's first file entries (plain, read-only, hard links to
// a file outside, symbolic links to it), none of which a run may change in place, and the
// file outside the destination, which no run may change at all; in a UTF-8 locale also files
// at names that only the file system takes for the image's (another code of a character,
// another case of a letter beyond ASCII where it folds them), which a run not told to replace
// a file may not change at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "fuzz/harness.h"

namespace {

constexpr std::size_t kHeaderSize = 162;  // a headered image's header, before its tracks
constexpr std::size_t kMostSeeds = 4;
constexpr std::size_t kSeedScan = 128 * 1024;  // the image's directories lie at its start
constexpr std::string_view kVictimBody = "the file outside, which no run may change\n";
constexpr const char* kOldAttribute = "0x20";  // the stored attribute text of the old files

// Names of the first file entries of the image: 32-byte records at 32-byte places of a raw
// image or of a headered one's tracks, whose name is printable, holds no byte DOS forbids and
// whose attributes mark no label or directory.
std::vector<std::string> EntryNames(const std::string& image) {
  std::vector<std::string> names;
  for (std::size_t phase : {std::size_t{0}, kHeaderSize})
  for (std::size_t at = phase; at + 32 <= std::min(image.size(), kSeedScan) && names.size() < kMostSeeds; at += 32) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(image[at + i]); };
    if (byte(0) <= 0x20 || (byte(11) & 0x18) != 0) continue;
    bool plain = true;
    for (std::size_t i = 0; i < 11 && plain; ++i) {
      const std::uint8_t c = byte(i);
      plain = c >= 0x20 && c < 0x7F && std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr && !(c >= 'a' && c <= 'z');
    }
    if (!plain) continue;
    std::string name = image.substr(at, 8);
    name.erase(name.find_last_not_of(' ') + 1);
    std::string ext = image.substr(at + 8, 3);
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (name.empty() || name.find(' ') != std::string::npos || ext.find(' ') != std::string::npos) continue;
    if (!ext.empty()) name += "." + ext;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// Characters that Shift-JIS holds under two or three codes, each code with the one UTF-8 form
// that a UTF-8 locale gives all of them: the NEC special symbols beside the same symbols of
// the standard rows, the Roman numerals and signs of the NEC row beside the IBM extensions.
struct Twin {
  std::uint16_t Code;
  const char* Utf8;
};
constexpr Twin kTwins[] = {
    {0x81BE, "\u222A"}, {0x879C, "\u222A"}, {0x81BF, "\u2229"}, {0x879B, "\u2229"}, {0x81DA, "\u2220"},
    {0x8797, "\u2220"}, {0x81DB, "\u22A5"}, {0x8796, "\u22A5"}, {0x81DF, "\u2261"}, {0x8791, "\u2261"},
    {0x81E0, "\u2252"}, {0x8790, "\u2252"}, {0x81E3, "\u221A"}, {0x8795, "\u221A"}, {0x81E6, "\u2235"},
    {0x879A, "\u2235"}, {0xFA5B, "\u2235"}, {0x81E7, "\u222B"}, {0x8792, "\u222B"}, {0x81CA, "\uFFE2"},
    {0xEEF9, "\uFFE2"}, {0xFA54, "\uFFE2"}, {0x8754, "\u2160"}, {0xFA4A, "\u2160"}, {0x8755, "\u2161"},
    {0xFA4B, "\u2161"}, {0x8782, "\u2116"}, {0xFA59, "\u2116"}, {0x8784, "\u2121"}, {0xFA5A, "\u2121"},
    {0x878A, "\u3231"}, {0xFA58, "\u3231"},
};

std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

// The UTF-8 name a file system may take for the Shift-JIS pair `code` although the program's
// own folding (ASCII letters) does not: a twin's one form; and where the file system folds
// letters beyond ASCII (`folds`), a Greek or full-width Latin letter in the other case.
std::optional<std::string> EquivalentOf(std::uint16_t code, bool folds) {
  for (const Twin& twin : kTwins) {
    if (twin.Code == code) return twin.Utf8;
  }
  if (!folds) return std::nullopt;
  // Greek: 839F to 83B6 upper, 83BF to 83D6 lower, both without the final sigma's place.
  for (const auto& [from, to] : {std::pair{0x839F, 0x03B1}, std::pair{0x83BF, 0x0391}}) {
    const int i = code - from;
    if (i >= 0 && i < 24) return Utf8Of(static_cast<char32_t>(to + i + (i >= 17 ? 1 : 0)));
  }
  // Full-width Latin: 8260 to 8279 upper, 8281 to 829A lower.
  for (const auto& [from, to] : {std::pair{0x8260, 0xFF41}, std::pair{0x8281, 0xFF21}}) {
    const int i = code - from;
    if (i >= 0 && i < 26) return Utf8Of(static_cast<char32_t>(to + i));
  }
  return std::nullopt;
}

// A name field (8 or 3 bytes) as the host name the file system takes for it: ASCII as it
// stands, each pair by EquivalentOf (`paired` then set). Empty when a byte is neither.
std::string EquivalentField(std::string_view field, bool folds, bool& paired) {
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(field[i]);
    if (c > 0x20 && c < 0x7F && std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr && !(c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
      continue;
    }
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (!lead || i + 1 >= field.size()) return {};
    const auto code = static_cast<std::uint16_t>(c << 8 | static_cast<std::uint8_t>(field[++i]));
    const std::optional<std::string> same = EquivalentOf(code, folds);
    if (!same) return {};
    out += *same;
    paired = true;
  }
  return out;
}

// The host names that the file system takes for the first file entries of the image that
// hold such characters (in a raw image or a headered one's tracks).
std::vector<std::string> EquivalentNames(const std::string& image, bool folds) {
  std::vector<std::string> names;
  for (std::size_t phase : {std::size_t{0}, kHeaderSize})
  for (std::size_t at = phase; at + 32 <= std::min(image.size(), kSeedScan) && names.size() < kMostSeeds; at += 32) {
    const auto attributes = static_cast<std::uint8_t>(image[at + 11]);
    if (static_cast<std::uint8_t>(image[at]) <= 0x20 || (attributes & 0x18) != 0) continue;
    bool paired = false;
    std::string name = EquivalentField(std::string_view(image).substr(at, 8), folds, paired);
    const std::string ext = EquivalentField(std::string_view(image).substr(at + 8, 3), folds, paired);
    if (!paired || name.empty()) continue;
    if (!ext.empty()) name += "." + ext;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// Whether the file system of `directory` takes α and Α for one name.
bool FoldsBeyondAscii(const std::string& directory) {
  const std::string probe = directory + "/.probe-\u03B1";
  WriteFile(probe, "");
  struct stat info;
  const bool folds = lstat((directory + "/.probe-\u0391").c_str(), &info) == 0;
  unlink(probe.c_str());
  return folds;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::vector<Seed> PlantSeeds(unsigned choice, std::string_view keys, const std::string& image,
                             const std::string& scratch, const std::string& out, bool utf8) {
  std::vector<Seed> seeds;
  if (choice == 0) return seeds;
  const std::string victim = scratch + "/keep/victim";
  mkdir((scratch + "/keep").c_str(), 0700);
  WriteFile(victim, kVictimBody);
  if (mkdir(out.c_str(), 0755) != 0) Fail("cannot make " + out);
  const std::vector<std::string> names = EntryNames(image);
  for (std::size_t i = 0; i < names.size(); ++i) {
    Seed seed{names[i], static_cast<SeedKind>(((choice - 1) >> (2 * i)) & 3), {}, {}, -1};
    const std::string path = out + "/" + seed.Name;
    if (seed.Kind == SeedKind::HardLink) {
      if (link(victim.c_str(), path.c_str()) != 0) Fail("cannot link " + path);
    } else if (seed.Kind == SeedKind::SymbolicLink) {
      if (symlink(victim.c_str(), path.c_str()) != 0) Fail("cannot make the link " + path);
    } else {
      seed.Body = seed.Name + ": " + std::string(keys.substr(0, 1 + i)) + "\n";
      WriteFile(path, seed.Body);
      setxattr(path.c_str(), "user.DOSATTRIB", kOldAttribute, 4, 0);
      if (seed.Kind == SeedKind::ReadOnly) chmod(path.c_str(), 0444);
    }
    const struct timespec old[2] = {{600000000, 0}, {600000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
    if (lstat(path.c_str(), &seed.Before) != 0) Fail("cannot see " + path);
    if (seed.Kind != SeedKind::SymbolicLink) seed.Held = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    seeds.push_back(std::move(seed));
  }
  // In a UTF-8 locale: files that only the file system's own idea of one name puts at the
  // image's names.
  if (utf8) {
    for (const std::string& name : EquivalentNames(image, FoldsBeyondAscii(out))) {
      const std::string path = out + "/" + name;
      struct stat info;
      if (lstat(path.c_str(), &info) == 0) continue;  // an ASCII seed holds it already
      Seed seed{name, SeedKind::Equivalent, name + ": " + std::string(keys.substr(0, 1)) + "\n", {}, -1};
      WriteFile(path, seed.Body);
      const struct timespec old[2] = {{600000000, 0}, {600000000, 0}};
      utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
      if (lstat(path.c_str(), &seed.Before) != 0) Fail("cannot see " + path);
      seed.Held = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      seeds.push_back(std::move(seed));
    }
  }
  const struct timespec old[2] = {{600000000, 0}, {600000000, 0}};
  utimensat(AT_FDCWD, victim.c_str(), old, 0);
  return seeds;
}

// Names in out/ and below that a run may never leave: its temporary files.
void CheckNoTemporaryFiles(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  for (const std::string& name : Names(path)) {
    if (name.rfind(".qxmcp+", 0) == 0) Fail("a temporary file was left: " + path + "/" + name);
    CheckNoTemporaryFiles(path + "/" + name);
  }
}

void CheckSeeds(const std::vector<Seed>& seeds, const std::string& scratch, const std::string& out,
                bool mayReplace) {
  if (seeds.empty()) return;
  std::string body;
  struct stat victim;
  if (!ReadFile(scratch + "/keep/victim", body) || body != kVictimBody || lstat((scratch + "/keep/victim").c_str(), &victim) != 0 ||
      victim.st_mtim.tv_sec != 600000000 || (victim.st_mode & 07777) != 0644) {
    Fail("the file outside the destination was changed through a link");
  }
  for (const Seed& seed : seeds) {
    const std::string path = out + "/" + seed.Name;
    struct stat now;
    if (lstat(path.c_str(), &now) != 0) Fail("an old file is gone: " + seed.Name);
    if (seed.Kind == SeedKind::SymbolicLink) {
      if (!SameFile(now, seed.Before)) Fail("a symbolic link was replaced: " + seed.Name);
      continue;
    }
    // A file at a name that only the file system takes for the image's is an existing file
    // like any other: where the run was given no answer that replaces, it stays as it was.
    if (seed.Kind == SeedKind::Equivalent && !mayReplace && !SameFile(now, seed.Before)) {
      Fail("a file the run was not told to replace was changed: " + seed.Name);
    }
    if (now.st_ino != seed.Before.st_ino) continue;  // replaced as a whole, by a new file
    if (seed.Kind == SeedKind::HardLink) continue;  // the victim's check covers it
    char stored[16] = {};
    const ssize_t length = lgetxattr(path.c_str(), "user.DOSATTRIB", stored, sizeof stored - 1);
    if (!SameFile(now, seed.Before) || !ReadFile(path, body) || body != seed.Body ||
        (length >= 0 && std::string_view(stored, static_cast<std::size_t>(length)) != kOldAttribute)) {
      Fail("an old file was changed in place: " + seed.Name);
    }
  }
}


