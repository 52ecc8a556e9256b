// What a replacement takes over from the file it replaces, and what it must settle before it
// takes that file's name: the write permission that a write to the old file would need, the
// old file's owner, group, ACLs and other extended attributes, and the new data on the disk
// before the rename, so that after a crash the name holds the old bytes or the new ones.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/dos_host.h"

namespace {

// Extended attributes that are not carried over: the DOS attribute byte, which comes from the
// image, and those that a write to the old file would have removed or made wrong (file
// capabilities, and the integrity records of the old bytes).
bool IsCarriedOver(std::string_view name) {
  for (const std::string_view own : {std::string_view(kAttributeName), std::string_view("security.capability"),
                                     std::string_view("security.ima"), std::string_view("security.evm")}) {
    if (name == own) return false;
  }
  return true;
}

// Copies the extended attributes of a file, read through `list` and `get` (by path or by
// descriptor), to `to`. Their values are at most 64 KiB each, as the host allows. False when
// the file cannot be reached that way.
template <typename List, typename Get>
bool CopyAttributes(List list, Get get, int to) {
  const ssize_t size = list(nullptr, 0);
  if (size <= 0) return size == 0;
  std::vector<char> names(static_cast<std::size_t>(size));
  const ssize_t got = list(names.data(), names.size());
  if (got <= 0) return true;
  std::vector<char> value;
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    if (!IsCarriedOver(name)) continue;
    const ssize_t length = get(name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<std::size_t>(length));
    const ssize_t read = get(name, value.data(), value.size());
    // What the running user may not set (trusted.*, another's security label) stays behind.
    if (read >= 0) fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0);
  }
  return true;
}

}  // namespace

bool MayReplace(int directory, const char* name, const struct stat& old, bool overProtected) {
  // The host's own test of a write: mode bits, ACLs, an immutable file, a read-only mount.
  if (faccessat(directory, name, W_OK, AT_EACCESS) == 0) return true;
  // A read-only file whose protection the caller takes off for this write: its owner may
  // clear the protection (root passed the test above).
  return errno == EACCES && overProtected && (old.st_mode & S_IWUSR) == 0 && old.st_uid == geteuid();
}

void TakeOverFacts(int directory, const char* name, const struct stat& old, int to) {
  // Owner and group where the running user may set them, else the group alone.
  if (fchown(to, old.st_uid, old.st_gid) != 0) fchown(to, static_cast<uid_t>(-1), old.st_gid);
  // The old file is reached through the held directory's descriptor under /proc, without
  // being opened (it may not be readable); where /proc is not to be had, it is opened.
  char path[PATH_MAX];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", directory, name);
  const bool copied =
      CopyAttributes([&](char* list, std::size_t size) { return llistxattr(path, list, size); },
                     [&](const char* key, void* value, std::size_t size) { return lgetxattr(path, key, value, size); },
                     to);
  if (!copied && errno == ENOENT) {
    const int from = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (from >= 0) {
      CopyAttributes([&](char* list, std::size_t size) { return flistxattr(from, list, size); },
                     [&](const char* key, void* value, std::size_t size) { return fgetxattr(from, key, value, size); },
                     to);
      close(from);
    }
  }
  // The old file's permissions, writable, as clearing its protection would have left it. Set
  // after the ACL, which sets the permission bits of its own.
  fchmod(to, (old.st_mode & 0777) | S_IWUSR);
}

// Whether the file system on `device` writes a file's data before it records any change made
// after that data's writing began: ext4 (and ext3 through it) in its ordered or journalled data
// modes, whose journal commits no change before the data of the blocks it allocated. Read
// from the mount table once for each new device; false where it cannot be told.
bool WritesDataFirst(dev_t device) {
  static bool known = false;
  static dev_t knownDevice = 0;
  static bool orders = false;
  if (known && knownDevice == device) return orders;
  known = true;
  knownDevice = device;
  orders = false;
  std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return orders;
  char line[4096];
  bool whole = true;  // the last piece read ended its line
  while (std::fgets(line, sizeof line, table) != nullptr) {
    const bool starts = whole;
    whole = std::strchr(line, '\n') != nullptr;
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE SUPER-OPTIONS
    unsigned high = 0;
    unsigned low = 0;
    if (!starts || !whole || std::sscanf(line, "%*s %*s %u:%u", &high, &low) != 2) continue;
    if (high != major(device) || low != minor(device)) continue;
    const char* rest = std::strstr(line, " - ");
    char type[32];
    char source[1024];
    char options[2048];
    if (rest == nullptr || std::sscanf(rest, " - %31s %1023s %2047s", type, source, options) != 3) continue;
    const std::string_view kind = type;
    orders = (kind == "ext4" || kind == "ext3") && std::strstr(options, "data=writeback") == nullptr;
    break;
  }
  std::fclose(table);
  return orders;
}

int WriteOut(int fd, WriteOutStep step) {
  // The data's writing is begun, or also waited for, before the new file takes the old name,
  // so that the rename is recorded after the new file's blocks and size, and a crash leaves
  // the name with the old file or the whole new one. Without it ext4 and XFS may record the
  // rename first, and a crash leaves the name with an empty file. Where the journal writes
  // the data of the blocks it allocated before the changes that follow (ext4 in its ordered
  // mode), beginning the writing is enough, as in ext4's own guard of a rename over a file.
  // Elsewhere (XFS records a file's size only once its data is written) the writing is
  // waited for. A full flush (fdatasync) would also force the journal and the device's cache
  // for every file, which costs twice as much as the wait and adds nothing to the old-or-new
  // rule; it is the means where the wait is not to be had.
  const unsigned how = step == WriteOutStep::Begin ? SYNC_FILE_RANGE_WRITE
                                                   : SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (sync_file_range(fd, 0, 0, how) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ESPIPE) return error;
  return fdatasync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

int SettleReplacement(int fd, dev_t device) {
  int error = WriteOut(fd, WritesDataFirst(device) ? WriteOutStep::Begin : WriteOutStep::Wait);
  // Some file systems (NFS, FUSE) report a failed write only when the file is closed.
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

FileMark MarkOf(const struct stat& info) { return {info.st_dev, info.st_ino, info.st_size, info.st_mtim}; }

bool IsMarked(const struct stat& now, const FileMark& mark) {
  if (now.st_dev != mark.Device) return false;
  if (now.st_ino == mark.Inode) return true;
  return now.st_size == mark.Size && now.st_mtim.tv_sec == mark.Modified.tv_sec &&
         now.st_mtim.tv_nsec == mark.Modified.tv_nsec;
}

int TakeOldName(int directory, const char* temporary, const char* name, const FileMark& old) {
  // The name still holds the file that was decided on, or nothing; anything else there now
  // (a directory, a link, another file put there meanwhile) is left alone.
  struct stat now;
  if (fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return errno;
    if (renameat2(directory, temporary, directory, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
  } else if (!S_ISREG(now.st_mode)) {
    return S_ISDIR(now.st_mode) ? EISDIR : EEXIST;
  } else if (!IsMarked(now, old)) {
    return EEXIST;
  }
  return renameat(directory, temporary, directory, name) == 0 ? 0 : errno;
}
