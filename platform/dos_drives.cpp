// Drives and paths of the DOS layer: the drive table (Z: is the host's root, A: to Y: what
// the environment maps), each drive's current directory, the resolution of DOS paths onto
// host paths with names looked up case-insensitively, and the drive and directory services
// (select drive, current directory, make and change directory, directory time, free space).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

Drive DriveTable[kDriveCount];
std::uint8_t CurrentDrive = kDriveZ;

namespace {

bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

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
    if (IsDosSeparator(path[i])) {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
      continue;
    }
    part += path[i];
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool EntryExists(const std::string& path) {
  struct stat info;
  return fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The host name under which the DOS name `name` stands in the directory: the converted name
// when it exists as given, else the first entry (in byte order) whose DOS form equals it with
// ASCII letters folded, else the converted name (for a name still to be made).
std::string LookUpComponent(const std::string& directory, const std::string& name) {
  const std::optional<std::string> converted = DosToHost(name);
  const std::string& direct = converted ? *converted : name;
  const std::string prefix = directory == "/" ? directory : directory + "/";
  if (EntryExists(prefix + direct)) return direct;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return direct;
  const std::string folded = FoldDosName(name);
  std::string best;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (FoldDosName(HostToDos(entryName)) != folded) continue;
    if (!found || entryName < best) best = entryName;
    found = true;
  }
  closedir(dir);
  return found ? best : direct;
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

// A drive given as "A:" at the start of a DOS path: its index, or -1 when none is given.
int DriveOfPath(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return -1;
  const char letter = path[0];
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

// The drive whose root is the longest prefix of a host path (Z: when no mapped drive fits),
// and the remaining components.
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
  const int named = DriveOfPath(path);
  result.Drive = named >= 0 ? static_cast<std::uint8_t>(named) : CurrentDrive;
  if (named >= 0) path.remove_prefix(2);
  const Drive& drive = DriveTable[result.Drive];
  if (!drive.Exists) return std::nullopt;
  const bool fromCurrent = path.empty() || !IsDosSeparator(path[0]);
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
      const std::optional<std::string> converted = DosToHost(part);
      name = converted ? *converted : part;
    } else {
      name = LookUpComponent(relative ? relativeText() : JoinHostPath(drive.Root, result.Components), part);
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

bool DosSelectDrive(std::uint8_t drive) {
  DeliverPendingInterrupt();
  if (drive < 1 || drive > kDriveCount || !DriveTable[drive - 1].Exists) return false;
  const Drive& target = DriveTable[drive - 1];
  if (chdir(JoinHostPath(target.Root, target.Current).c_str()) != 0) return false;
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
  if (path.find_first_of("?*") != std::string_view::npos) return false;  // as DOS refuses them
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host || host->Components.empty()) return false;
  // mkdir never follows a link under the name: an existing link makes it fail.
  return mkdir(host->Access.c_str(), 0777) == 0;
}

namespace {

bool ChangeDirectory(std::string_view path, bool followLink) {
  DeliverPendingInterrupt();
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host) return false;
  // Without following a link at the last step, a link named like the directory to enter
  // makes the change fail.
  const int fd = open(host->Access.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  bool entered = true;
  if (host->Drive == CurrentDrive) entered = fchdir(fd) == 0;
  close(fd);
  if (entered) DriveTable[host->Drive].Current = host->Components;
  return entered;
}

}  // namespace

bool DosChangeDirectory(std::string_view path) { return ChangeDirectory(path, false); }

bool DosChangeToUserDirectory(std::string_view path) { return ChangeDirectory(path, true); }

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
