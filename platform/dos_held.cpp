// Replacements held back. A replacement that is whole and closed waits under its temporary
// name until the run settles it (its data written out, then one rename over the old name), so
// that a file that the run writes again and again (the same name in many images of a
// collection, extracted into one folder) is written out and renamed once, in its last version.
// Until then the name holds the old file, which a crash leaves there; every lookup of the DOS
// layer sees the held version in the old file's place, so that the run decides as if it had
// been renamed at once. Owns the table of held replacements and the directories they are in.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

namespace {

// At most this many replacements, this many bytes of them (and an eighth of the free space of
// their file system), in this many directories are held; a replacement beyond takes its name
// at its commit, as when nothing is held.
constexpr std::size_t kHeldMost = 8192;
constexpr std::uint64_t kHeldBytesMost = std::uint64_t{256} << 20;
constexpr std::size_t kHeldDirectoriesMost = 32;

// One held replacement. The ending handler reads the plain fields, the two names through
// their c_str(), while Live is set; they are changed only while it is clear.
struct HeldReplacement {
  volatile sig_atomic_t Live = 0;
  int Directory = -1;  // a descriptor of the table's own
  dev_t DirectoryDevice = 0;
  ino_t DirectoryInode = 0;
  FileMark Made;  // the new file, under its temporary name, as it was held
  FileMark Old;   // the file it replaces
  bool Wait = false;  // its write-out is waited for before the rename
  std::uint64_t Bytes = 0;
  char Temporary[48] = {};
  std::string Name;  // the host name it ends under
  std::string Path;  // its whole host path
};

// Reserved once, so that the entries never move while the ending handler may read them.
std::vector<HeldReplacement> Held;
volatile sig_atomic_t HeldCount = 0;  // entries the handler looks at
std::uint64_t HeldBytes = 0;
std::uint64_t HeldBudget = 0;    // the bytes that may be held, by the last look at free space
std::uint64_t BudgetLookedAt = 0;  // HeldBytes at that look
bool Holding = false;

struct Identity {
  dev_t Device;
  ino_t Inode;
  bool operator==(const Identity&) const = default;
};
struct IdentityHash {
  std::size_t operator()(const Identity& id) const { return std::hash<ino_t>()(id.Inode) * 31 + id.Device; }
};
// The held entries by the file they replace; an old file of several names may have several.
std::unordered_multimap<Identity, std::uint32_t, IdentityHash> ByOldFile;
// The held entries by their name, for a file system that numbers the old file anew when it
// reads it back (their directories told apart by the directory's identity).
std::unordered_multimap<std::string, std::uint32_t> ByName;

void ForgetName(const HeldReplacement& held, std::uint32_t index) {
  const auto [first, last] = ByName.equal_range(held.Name);
  for (auto at = first; at != last; ++at) {
    if (at->second == index) {
      ByName.erase(at);
      return;
    }
  }
}

// The table's descriptors of the directories held replacements are in.
struct HeldDirectory {
  int Fd;
  dev_t Device;
  ino_t Inode;
};
std::vector<HeldDirectory> Directories;

// Whether the held entry stands for the file found at `name`: the same old file, and where
// that file has other names, the same name in the same directory.
bool StandsFor(const HeldReplacement& held, const struct stat& found, std::string_view name, int fd, const char* path) {
  if (found.st_nlink <= 1) return true;
  if (held.Name != name) return false;
  struct stat directory;
  const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
  return fstatat(fd, path, &directory, flags) == 0 && directory.st_dev == held.DirectoryDevice &&
         directory.st_ino == held.DirectoryInode;
}

HeldReplacement* Find(const struct stat& found, std::string_view name, int fd, const char* path) {
  if (HeldCount == 0 || !S_ISREG(found.st_mode)) return nullptr;
  const auto [first, last] = ByOldFile.equal_range({found.st_dev, found.st_ino});
  for (auto at = first; at != last; ++at) {
    HeldReplacement& held = Held[at->second];
    if (held.Live && StandsFor(held, found, name, fd, path)) return &held;
  }
  // Numbered anew since: the same name in the same directory, with the old file's size and time.
  const auto [named, end] = ByName.equal_range(std::string(name));
  if (named == end) return nullptr;
  struct stat directory;
  if (fstatat(fd, path, &directory, path[0] == '\0' ? AT_EMPTY_PATH : 0) != 0) return nullptr;
  for (auto at = named; at != end; ++at) {
    HeldReplacement& held = Held[at->second];
    if (held.Live && held.DirectoryDevice == directory.st_dev && held.DirectoryInode == directory.st_ino &&
        IsMarked(found, held.Old))
      return &held;
  }
  return nullptr;
}

// Removes a held entry's temporary file, if it is still the one made.
void RemoveTemporary(const HeldReplacement& held) {
  struct stat info;
  if (fstatat(held.Directory, held.Temporary, &info, AT_SYMLINK_NOFOLLOW) == 0 && IsMarked(info, held.Made)) {
    unlinkat(held.Directory, held.Temporary, 0);
  }
}

// The table's descriptor of the directory of `file`; -1 when no more directories are held.
int DirectoryFor(const FinishedReplacement& file) {
  for (const HeldDirectory& directory : Directories) {
    if (directory.Device == file.DirectoryDevice && directory.Inode == file.DirectoryInode) return directory.Fd;
  }
  if (Directories.size() >= kHeldDirectoriesMost) return -1;
  const int fd = fcntl(file.Directory, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0) Directories.push_back({fd, file.DirectoryDevice, file.DirectoryInode});
  return fd;
}

// Whether `bytes` more may be held: within the table's limit and an eighth of the space free
// where they lie, looked at again after each further MiB.
bool RoomFor(std::uint64_t bytes, int directory) {
  if (HeldBytes + bytes > HeldBudget || HeldBytes >= BudgetLookedAt + (1u << 20)) {
    struct statvfs space;
    if (fstatvfs(directory, &space) != 0) return false;
    const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * (space.f_frsize != 0 ? space.f_frsize : space.f_bsize);
    HeldBudget = std::min(kHeldBytesMost, free / 8);
    BudgetLookedAt = HeldBytes;
  }
  return HeldBytes + bytes <= HeldBudget;
}

void Fill(HeldReplacement& held, const FinishedReplacement& file, int directory, const struct stat& made) {
  held.Directory = directory;
  held.DirectoryDevice = file.DirectoryDevice;
  held.DirectoryInode = file.DirectoryInode;
  held.Made = MarkOf(made);
  held.Old = file.Old;
  held.Wait = !WritesDataFirst(made.st_dev);
  held.Bytes = static_cast<std::uint64_t>(made.st_size);
  std::snprintf(held.Temporary, sizeof held.Temporary, "%s", file.Temporary);
  held.Name = file.Name;
  held.Path = *file.Path;
}

// Settles one held entry: the data written out as far as `step` says and waited for where the
// file system needs it, then the rename. 0, or the errno of the failure, after which the
// temporary file is removed. Safe in a signal handler.
int Settle(const HeldReplacement& held, WriteOutStep step) {
  const int fd = openat(held.Directory, held.Temporary, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;  // taken back already (by the ending handler)
  struct stat info;
  int error = fstat(fd, &info) != 0 ? errno : !IsMarked(info, held.Made) ? EEXIST : 0;
  if (error == 0) error = WriteOut(fd, step);
  close(fd);
  if (error == 0) error = TakeOldName(held.Directory, held.Temporary, held.Name.c_str(), held.Old);
  if (error != 0) RemoveTemporary(held);
  return error;
}

// Forgets every held entry and the directories they were in.
void Clear() {
  HeldCount = 0;
  Held.clear();
  ByOldFile.clear();
  ByName.clear();
  for (const HeldDirectory& directory : Directories) close(directory.Fd);
  Directories.clear();
  HeldBytes = 0;
  HeldBudget = 0;
  BudgetLookedAt = 0;
}

}  // namespace

HoldResult HoldReplacement(const FinishedReplacement& file, int fd, int& error) {
  error = 0;
  if (!Holding) return HoldResult::NotHeld;
  struct stat old{};
  old.st_dev = file.Old.Device;
  old.st_ino = file.Old.Inode;
  old.st_size = file.Old.Size;
  old.st_mtim = file.Old.Modified;
  old.st_nlink = file.OldLinks;
  old.st_mode = S_IFREG;
  struct stat written;  // the new file as it is held: its data, times and attributes all set
  if (fstat(fd, &written) != 0) return HoldResult::NotHeld;
  const auto bytes = static_cast<std::uint64_t>(written.st_size);
  // A later version of a file held always takes the place of the one held (which frees its
  // room), so that the two never both take the name.
  HeldReplacement* held = Find(old, file.Name, file.Directory, "");
  if (held == nullptr && (Held.size() >= kHeldMost || !RoomFor(bytes, file.Directory))) return HoldResult::NotHeld;
  const int directory = DirectoryFor(file);
  if (directory < 0) return HoldResult::NotHeld;
  // Some file systems (NFS, FUSE) report a failed write only when the file is closed.
  if (close(fd) != 0) {
    error = errno;
    return HoldResult::Failed;
  }
  if (held != nullptr) {
    // A later version of the same file: the one held is never written out.
    held->Live = 0;
    RemoveTemporary(*held);
    HeldBytes -= held->Bytes;
    const auto index = static_cast<std::uint32_t>(held - Held.data());
    ForgetName(*held, index);
    Fill(*held, file, directory, written);
    ByName.insert({held->Name, index});
    HeldBytes += held->Bytes;
    held->Live = 1;
    return HoldResult::Held;
  }
  if (Held.capacity() < kHeldMost) Held.reserve(kHeldMost);
  HeldReplacement& added = Held.emplace_back();
  Fill(added, file, directory, written);
  const auto index = static_cast<std::uint32_t>(Held.size() - 1);
  ByOldFile.insert({{file.Old.Device, file.Old.Inode}, index});
  ByName.insert({added.Name, index});
  HeldBytes += added.Bytes;
  added.Live = 1;
  HeldCount = static_cast<sig_atomic_t>(Held.size());
  return HoldResult::Held;
}

bool LookAtHeldVersion(const struct stat& found, std::string_view name, int fd, const char* path, struct stat& info,
                       std::optional<std::uint8_t>& stored) {
  const HeldReplacement* held = Find(found, name, fd, path);
  if (held == nullptr) return false;
  struct stat version;
  if (fstatat(held->Directory, held->Temporary, &version, AT_SYMLINK_NOFOLLOW) != 0 || !IsMarked(version, held->Made))
    return false;
  char self[40 + sizeof held->Temporary];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d/%s", held->Directory, held->Temporary);
  info = version;
  stored = ReadStoredAttributes(self, false);
  return true;
}

bool HeldVersionOf(const struct stat& found, std::string_view name, int fd, const char* path, int& directory,
                   const char*& temporary) {
  const HeldReplacement* held = Find(found, name, fd, path);
  if (held == nullptr) return false;
  directory = held->Directory;
  temporary = held->Temporary;
  return true;
}

void SettleHeldQuietly() {
  const sig_atomic_t count = HeldCount;
  for (sig_atomic_t i = 0; i < count; ++i) {
    HeldReplacement& held = Held[static_cast<std::size_t>(i)];
    if (!held.Live) continue;
    Settle(held, held.Wait ? WriteOutStep::Wait : WriteOutStep::Begin);
    held.Live = 0;
  }
}

void DosHoldReplacements(bool hold) { Holding = hold; }

std::vector<DosSettleFailure> DosSettleReplacements() {
  CountServiceCall();
  std::vector<DosSettleFailure> failures;
  if (HeldCount == 0) return failures;
  // Where the write-out is waited for, the writing of a batch is begun for every file first,
  // so that the waits overlap.
  constexpr std::size_t kBatch = 256;
  for (std::size_t start = 0; start < Held.size(); start += kBatch) {
    const std::size_t end = std::min(Held.size(), start + kBatch);
    for (std::size_t i = start; i < end; ++i) {
      if (!Held[i].Live || !Held[i].Wait) continue;
      const int fd = openat(Held[i].Directory, Held[i].Temporary, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        WriteOut(fd, WriteOutStep::Begin);
        close(fd);
      }
    }
    for (std::size_t i = start; i < end; ++i) {
      HeldReplacement& held = Held[i];
      if (!held.Live) continue;
      const int error = Settle(held, held.Wait ? WriteOutStep::Wait : WriteOutStep::Begin);
      held.Live = 0;
      if (error == 0) {
        HostPath made;
        made.Path = held.Path;
        made.Components = {held.Name};
        NoteNameMade(made);  // the rename moved the directory's time
        continue;
      }
      NoteHostError(error);
      failures.push_back({HostToDos(held.Path), error == ENOSPC || error == EDQUOT ? DosCommitResult::NoRoom : DosCommitResult::Failed,
                          DosErrorReason()});
    }
  }
  Clear();
  return failures;
}
