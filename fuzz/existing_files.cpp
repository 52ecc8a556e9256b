// The destinations that the fuzzing harness fills before a run, and the checks after it:
// out/ holds files named as the image's first file entries (plain, read-only, hard links to
// a file outside, symbolic links to it), none of which a run may change in place, and the
// file outside the destination, which no run may change at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::vector<Seed> PlantSeeds(unsigned choice, std::string_view keys, const std::string& image,
                             const std::string& scratch, const std::string& out) {
  std::vector<Seed> seeds;
  if (choice == 0) return seeds;
  const std::string victim = scratch + "/keep/victim";
  mkdir((scratch + "/keep").c_str(), 0700);
  WriteFile(victim, kVictimBody);
  if (mkdir(out.c_str(), 0755) != 0) Fail("cannot make " + out);
  const std::vector<std::string> names = EntryNames(image);
  for (std::size_t i = 0; i < names.size(); ++i) {
    Seed seed{names[i], static_cast<SeedKind>(((choice - 1) >> (2 * i)) & 3), {}, {}};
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
    seeds.push_back(std::move(seed));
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

void CheckSeeds(const std::vector<Seed>& seeds, const std::string& scratch, const std::string& out) {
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


