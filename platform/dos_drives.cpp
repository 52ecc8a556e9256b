// Drives and paths of the DOS layer: the drive table (Z: is the host's root, A: to Y: what
// the environment maps), each drive's current directory, the resolution of DOS paths onto
// host paths with names looked up case-insensitively, and the drive and directory services
// (select drive, current directory, make and change directory, directory time, free space).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

Drive DriveTable[kDriveCount];
std::uint8_t CurrentDrive = kDriveZ;

namespace {

// The directories the current drive's current directory was entered from, one plain name
// at a time: ".." goes back to the very directory that was left, even when the one entered
// has been moved elsewhere meanwhile. The first levels are held by descriptor; deeper ones,
// so that a deep tree cannot use up the process's descriptors, by their identity, which
// ".." must then lead back to.
struct LevelLeft {
  int Descriptor;  // -1 past the held levels
  dev_t Device;
  ino_t Inode;
  bool Kept;       // the run's kept directory, entered by its descriptor
};
constexpr std::size_t kHeldLevels = 64;
std::vector<LevelLeft> LevelsLeft;

// The components of a DOS path, split at separators that are characters of their own.
std::vector<std::string> SplitDosPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (SjisCharLength(path, i) == 2) {  // a second byte 0x5C is no separator; a slash never is one
      part += path[i];
      part += path[++i];
      continue;
    }
    if (IsPathSeparator(path[i])) {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
      continue;
    }
    part += path[i];
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace

std::string JoinHostPath(const std::string& root, const std::vector<std::string>& components) {
  std::string path = root;
  for (const std::string& component : components) {
    path += '/';
    path += component;
  }
  if (path.empty()) path = "/";
  return path;
}

std::vector<std::string> SplitHostPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::uint8_t DriveOfHostPath(const std::vector<std::string>& components, std::vector<std::string>& rest) {
  std::uint8_t best = kDriveZ;
  std::size_t bestDepth = 0;
  bool bestMapped = false;
  for (std::uint8_t d = 0; d < kDriveZ; ++d) {
    if (!DriveTable[d].Exists) continue;
    const std::vector<std::string> root = SplitHostPath(DriveTable[d].Root);
    if (root.size() > components.size() || !std::equal(root.begin(), root.end(), components.begin())) continue;
    if (!bestMapped || root.size() > bestDepth) {
      best = d;
      bestDepth = root.size();
      bestMapped = true;
    }
  }
  rest.assign(components.begin() + static_cast<std::ptrdiff_t>(bestDepth), components.end());
  return best;
}

std::string DosFormOf(std::uint8_t drive, const std::vector<std::string>& components) {
  std::string text;
  text += static_cast<char>('A' + drive);
  text += ":\\";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) text += '\\';
    text += HostToDos(components[i]);
  }
  return text;
}

std::optional<HostPath> ResolveDosPath(std::string_view path, bool exactly) {
  HostPath result;
  result.Found = true;  // a path of no names stands for a directory that exists
  const int named = PathDrive(path);
  if (named == kNoSuchDrive) return std::nullopt;
  result.Drive = named >= 0 ? static_cast<std::uint8_t>(named) : CurrentDrive;
  if (named >= 0) path.remove_prefix(2);
  const Drive& drive = DriveTable[result.Drive];
  if (!drive.Exists) return std::nullopt;
  const bool fromCurrent = path.empty() || !IsPathSeparator(path[0]);
  if (fromCurrent) result.Components = drive.Current;
  const bool relative = fromCurrent && result.Drive == CurrentDrive;
  // The same path relative to the working directory: names below it, or ".." above it.
  std::vector<std::string> below;
  const auto relativeText = [&below]() {
    std::string text = ".";
    for (const std::string& name : below) {
      text += '/';
      text += name;
    }
    return text;
  };
  for (const std::string& part : SplitDosPath(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (result.Components.empty()) continue;  // never above the root
      result.Components.pop_back();
      if (!below.empty() && below.back() != "..") {
        below.pop_back();
      } else {
        below.emplace_back("..");
      }
      continue;
    }
    std::string name;
    if (exactly) {
      const std::optional<std::string_view> longName = LongNameHostForm(part);
      const std::optional<std::string> converted = longName ? std::string(*longName) : DosToHost(part);
      name = converted ? *converted : part;
      result.Found = true;
    } else {
      const std::string key = JoinHostPath(drive.Root, result.Components);
      name = LookUpComponent(key, relative ? relativeText() : key, part, result.Found);
    }
    result.Components.push_back(name);
    below.push_back(std::move(name));
  }
  result.Path = JoinHostPath(drive.Root, result.Components);
  result.Access = relative ? relativeText() : result.Path;
  return result;
}

// ---- Drives and directories ----

std::uint8_t DosGetCurrentDrive() { return static_cast<std::uint8_t>(CurrentDrive + 1); }

void ForgetLevelsLeft() {
  for (const LevelLeft& level : LevelsLeft) {
    if (level.Descriptor >= 0) close(level.Descriptor);
  }
  LevelsLeft.clear();
}

bool DosSelectDrive(std::uint8_t drive) {
  DeliverPendingInterrupt();
  if (drive < 1 || drive > kDriveCount || !DriveTable[drive - 1].Exists) return false;
  const Drive& target = DriveTable[drive - 1];
  ForgetHeldDirectory();
  ForgetDirectoryNames();
  if (chdir(JoinHostPath(target.Root, target.Current).c_str()) != 0) return false;
  ForgetLevelsLeft();
  CurrentDrive = static_cast<std::uint8_t>(drive - 1);
  return true;
}

std::optional<std::string> DosGetCurrentDirectory(std::uint8_t drive) {
  const std::uint8_t index = drive == 0 ? CurrentDrive : static_cast<std::uint8_t>(drive - 1);
  if (index >= kDriveCount || !DriveTable[index].Exists) return std::nullopt;
  return DosFormOf(index, DriveTable[index].Current);
}

bool DosMakeDirectory(std::string_view path) {
  DeliverPendingInterrupt();
  NoteHostError(0);
  if (path.find_first_of("?*") != std::string_view::npos) return false;  // as DOS refuses them
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host || host->Components.empty()) return false;
  // mkdir never follows a link under the name: an existing link makes it fail.
  if (mkdir(host->Access.c_str(), 0777) != 0) {
    // A name that is taken is no reason of its own: entering it tells what it is.
    NoteHostError(errno == EEXIST ? 0 : errno);
    return false;
  }
  NoteNameMade(*host);
  return true;
}

namespace {

// One name below the current directory; a trail byte 0x5C is part of its character.
bool IsPlainRelativeName(std::string_view path) {
  return !path.empty() && path != "." && path != ".." && PathDrive(path) < 0 &&
         FindLastSeparator(path) == kNoSeparator;
}

// Opens the directory a resolved path names. A path longer than the host takes in one call
// is opened a name at a time from the drive's root.
int OpenDirectory(const HostPath& host, int flags) {
  if (host.Access.size() < PATH_MAX) return open(host.Access.c_str(), flags);
  const Drive& drive = DriveTable[host.Drive];
  constexpr int kStep = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int fd = open(drive.Root.empty() ? "/" : drive.Root.c_str(), host.Components.empty() ? flags : kStep);
  for (std::size_t i = 0; i < host.Components.size() && fd >= 0; ++i) {
    const int next = openat(fd, host.Components[i].c_str(), i + 1 == host.Components.size() ? flags : kStep);
    close(fd);
    fd = next;
  }
  return fd;
}

// ".." back to the directory the current one was entered from.
bool ReturnToLevelLeft() {
  const LevelLeft level = LevelsLeft.back();
  LevelsLeft.pop_back();
  bool back = false;
  if (level.Descriptor >= 0) {
    back = fchdir(level.Descriptor) == 0;
    close(level.Descriptor);
    return back;
  }
  const int fd = open("..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  back = fstat(fd, &info) == 0 && info.st_dev == level.Device && info.st_ino == level.Inode && fchdir(fd) == 0;
  close(fd);
  return back;
}

bool ChangeDirectory(std::string_view path, bool followLink) {
  DeliverPendingInterrupt();
  NoteHostError(0);
  ForgetHeldDirectory();
  const bool leavingKept = KeptDirectoryIsCurrent();
  // The names of a directory are read again each time the program comes to it, but for the
  // kept directory's, which wait for the program's return to the very directory it kept.
  ForgetDirectoryNames();
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host) return false;
  Drive& drive = DriveTable[host->Drive];
  const bool here = host->Drive == CurrentDrive;
  if (here && path == ".." && !LevelsLeft.empty()) {
    const bool toKept = LevelsLeft.back().Kept;
    if (!ReturnToLevelLeft()) return false;
    drive.Current = host->Components;
    if (toKept) TakeBackKeptNames();
    return true;
  }
  // Without following a link at the last step, a link named like the directory to enter
  // makes the change fail.
  const int fd = OpenDirectory(*host, O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // A link in the last place is refused as no directory to enter.
    NoteHostError(errno == ELOOP ? ENOTDIR : errno);
    return false;
  }
  if (!here) {
    close(fd);
    drive.Current = host->Components;
    return true;
  }
  LevelLeft left = {-1, 0, 0, leavingKept};
  const bool descending = IsPlainRelativeName(path);
  if (descending) {
    left.Descriptor = LevelsLeft.size() < kHeldLevels ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    struct stat info;
    if (left.Descriptor >= 0 ? fstat(left.Descriptor, &info) == 0 : stat(".", &info) == 0) {
      left.Device = info.st_dev;
      left.Inode = info.st_ino;
    }
  }
  const bool entered = fchdir(fd) == 0;
  if (!entered) NoteHostError(errno);
  close(fd);
  if (!entered) {
    if (left.Descriptor >= 0) close(left.Descriptor);
    return false;
  }
  if (descending) {
    LevelsLeft.push_back(left);
  } else {
    ForgetLevelsLeft();
  }
  drive.Current = host->Components;
  return true;
}

}  // namespace

bool DosChangeDirectory(std::string_view path) { return ChangeDirectory(path, false); }

bool DosChangeToUserDirectory(std::string_view path) { return ChangeDirectory(path, true); }

namespace {

// The directory the program keeps for the whole run, by descriptor, with its drive and the
// host names it had when it was kept; -1 while none is kept.
int KeptDirectory = -1;
std::uint8_t KeptDrive = 0;
std::vector<std::string> KeptComponents;

}  // namespace

void DosKeepCurrentDirectory() {
  CountServiceCall();
  if (KeptDirectory >= 0) close(KeptDirectory);
  KeptDirectory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  KeptDrive = CurrentDrive;
  KeptComponents = DriveTable[CurrentDrive].Current;
  KeepDirectoryNames(JoinHostPath(DriveTable[CurrentDrive].Root, KeptComponents));
}

bool DosReturnToKeptDirectory() {
  DeliverPendingInterrupt();
  if (KeptDirectory < 0) return false;
  ForgetHeldDirectory();
  ForgetDirectoryNames();
  if (fchdir(KeptDirectory) != 0) return false;
  ForgetLevelsLeft();
  CurrentDrive = KeptDrive;
  DriveTable[KeptDrive].Current = KeptComponents;
  TakeBackKeptNames();
  return true;
}

bool DosSetDirectoryTime(std::string_view path, std::uint16_t date, std::uint16_t time) {
  DeliverPendingInterrupt();
  if (!IsValidFatStamp(date, time)) return false;
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host) return false;
  const std::optional<struct timespec> when = FromFatStamp(date, time);
  if (!when) return false;
  const struct timespec times[2] = {*when, *when};
  return utimensat(AT_FDCWD, host->Access.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<DosFreeSpace> DosGetFreeSpace(std::uint8_t drive) {
  DeliverPendingInterrupt();
  const std::uint8_t index = drive == 0 ? CurrentDrive : static_cast<std::uint8_t>(drive - 1);
  if (index >= kDriveCount || !DriveTable[index].Exists) return std::nullopt;
  const Drive& target = DriveTable[index];
  struct statvfs info;
  const std::string here = index == CurrentDrive ? "." : JoinHostPath(target.Root, target.Current);
  if (statvfs(here.c_str(), &info) != 0 &&
      statvfs(JoinHostPath(target.Root, {}).c_str(), &info) != 0) {
    return std::nullopt;
  }
  DosFreeSpace result;
  const unsigned long blockSize = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  result.AvailableClusters = static_cast<std::uint64_t>(info.f_bavail);
  result.BytesPerCluster = static_cast<std::uint32_t>(std::min<unsigned long>(blockSize, UINT32_MAX));
  return result;
}
