// Files of the DOS layer: open, create, read, write, seek and close over host descriptors,
// file times as FAT date and time words, and DOS attributes. The read-only bit follows the
// host's write permission; hidden, system and archive are kept in the extended attribute
// user.DOSATTRIB. Owns the mapping of attributes and FAT stamps onto the host's.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/attributes.h"
#include "common/fat_stamp.h"
#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

namespace {


// The file opened last for reading and its size from the status its opening takes, which
// answers the first ask for its size (the size probe's) without asking the host again.
struct OpenedFile {
  DosHandle Handle = kNoHandle;
  off_t Size = 0;
  bool SizeGiven = false;  // the size from the opening has answered an ask already
};
OpenedFile LastOpened;

}  // namespace

// ---- Attributes and times ----

// The attribute byte kept in the extended attribute, or nullopt when there is none.
std::optional<std::uint8_t> ReadStoredAttributes(const std::string& path, bool followLink) {
  char text[32];
  const ssize_t length = followLink ? getxattr(path.c_str(), kAttributeName, text, sizeof text - 1)
                                    : lgetxattr(path.c_str(), kAttributeName, text, sizeof text - 1);
  if (length <= 0) return std::nullopt;
  text[length] = '\0';
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);  // "0x21"; strtoul takes the prefix
  if (end == text || value > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::uint8_t AttributesOf(const struct stat& info, std::optional<std::uint8_t> stored) {
  const bool directory = S_ISDIR(info.st_mode);
  std::uint8_t attributes;
  if (stored) {
    attributes = *stored & static_cast<std::uint8_t>(~(AttrVolumeLabel | AttrDirectory));
  } else {
    attributes = directory ? 0 : AttrArchive;
  }
  if (directory) {
    attributes |= AttrDirectory;  // a directory's read-only bit lives in the stored byte only
  } else {
    attributes &= static_cast<std::uint8_t>(~AttrReadOnly);
    if ((info.st_mode & S_IWUSR) == 0) attributes |= AttrReadOnly;
  }
  return attributes;
}

void ToFatStamp(time_t when, std::uint16_t& date, std::uint16_t& time) {
  struct tm local;
  if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
    date = PackFatDate(1980, 1, 1);  // 1980-01-01 00:00:00, the earliest FAT stamp
    time = 0;
    return;
  }
  if (local.tm_year > 80 + 127) {
    date = PackFatDate(2107, 12, 31);  // the latest FAT stamp
    time = PackFatTime(23, 59, 58);
    return;
  }
  date = PackFatDate(1900u + static_cast<unsigned>(local.tm_year), static_cast<unsigned>(local.tm_mon + 1),
                     static_cast<unsigned>(local.tm_mday));
  time = PackFatTime(static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                     static_cast<unsigned>(local.tm_sec));
}

namespace {

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar; month 1 to 12, any day
// (day 0 is the last of the month before).
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear + day - 1 - 719468;
}

std::optional<long> OffsetAt(time_t when) {
  struct tm local;
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

}  // namespace

// mktime would read the zone again on every call (a stat of /etc/localtime when TZ is unset);
// localtime_r uses the zone read once at startup. A local time that the clock passes twice
// is the earlier moment, one that it skips is read with the offset before the change, as
// mktime reads them; fields out of range carry over, as with mktime.
std::optional<struct timespec> FromFatStamp(std::uint16_t date, std::uint16_t time) {
  const FatStamp stamp = UnpackFatStamp(date, time);
  std::int64_t year = stamp.Year;
  std::int64_t month = static_cast<std::int64_t>(stamp.Month) - 1;  // 0-based, -1 to 14
  year += month < 0 ? -1 : month / 12;
  month = (month + 12) % 12 + 1;
  const std::int64_t asUtc = DaysFromCivil(year, month, stamp.Day) * 86400 + std::int64_t{stamp.Hours} * 3600 +
                             std::int64_t{stamp.Minutes} * 60 + stamp.Seconds;
  const auto whole = static_cast<time_t>(asUtc);
  const std::optional<long> before = OffsetAt(whole - 86400);
  const std::optional<long> after = OffsetAt(whole + 86400);
  if (!before || !after) return std::nullopt;
  const time_t early = whole - *before;
  const time_t late = whole - *after;
  const bool earlyHolds = OffsetAt(early) == *before;
  const bool lateHolds = OffsetAt(late) == *after;
  struct timespec result;
  result.tv_sec = earlyHolds && lateHolds ? std::min(early, late) : (!earlyHolds && lateHolds) ? late : early;
  result.tv_nsec = 0;
  return result;
}

void DescribeFound(const struct stat& info, std::uint8_t attributes, DosFindData& data) {
  data.Attributes = attributes;
  ToFatStamp(info.st_mtime, data.Date, data.Time);
  data.Size = S_ISDIR(info.st_mode) ? 0
              : info.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX
                                                              : static_cast<std::uint32_t>(info.st_size);
}

// A stamp that DOS's set-date and set-time services would take.
bool IsValidFatStamp(std::uint16_t date, std::uint16_t time) {
  return IsSettableFatDate(date) && IsSettableFatTime(time);
}

// ---- Files ----

DosHandle DosOpenRead(std::string_view path) {
  DeliverPendingInterrupt();
  NoteHostError(0);
  // The names as given are tried first, which spares the lookup of every component when they
  // exist exactly as written (the common case, and the one a run over many images repeats).
  int fd = -1;
  for (const bool exactly : {true, false}) {
    const std::optional<HostPath> host = ResolveDosPath(path, exactly);
    if (!host || host->Components.empty()) return kNoHandle;
    // Without waiting: a FIFO would otherwise hold the open until some writer came.
    fd = open(host->Access.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) break;
  }
  if (fd < 0) {
    NoteHostError(errno);
    return kNoHandle;
  }
  // Only files open, as under DOS: a directory, FIFO or device is no file to read.
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    NoteHostError(!known ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0);
    close(fd);
    return kNoHandle;
  }
  NoteFileRead(info);
  LastOpened = {fd, info.st_size, false};
  return fd;
}

void DosClose(DosHandle handle) {
  CountServiceCall();
  if (handle == LastOpened.Handle) LastOpened = OpenedFile();
  UnmapFileOf(handle);
  CloseOutputFile(handle);
  if (handle > STDERR_FILENO) close(handle);
}

namespace {

// A read of a file comes back short only at its end, as under DOS: a host read that returns
// less (a signal, a slow device) is taken up again for the rest. `position` < 0 reads at the
// handle's own position.
std::int32_t ReadFully(DosHandle handle, std::int64_t position, std::span<std::uint8_t> buffer) {
  DeliverPendingInterrupt();
  NoteHostError(0);
  const std::size_t size = std::min<std::size_t>(buffer.size(), INT32_MAX);
  std::size_t done = 0;
  while (done < size) {
    std::uint8_t* const into = buffer.data() + done;
    const ssize_t got = position < 0 ? read(handle, into, size - done)
                                     : pread(handle, into, size - done, static_cast<off_t>(position + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) {
        NoteHostError(errno);
        return done > 0 ? static_cast<std::int32_t>(done) : -1;
      }
      DeliverPendingInterrupt();
      continue;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int32_t>(done);
}

}  // namespace

std::int32_t DosRead(DosHandle handle, std::span<std::uint8_t> buffer) { return ReadFully(handle, -1, buffer); }

std::int32_t DosReadAt(DosHandle handle, std::uint32_t position, std::span<std::uint8_t> buffer) {
  return ReadFully(handle, position, buffer);
}

std::int32_t DosWrite(DosHandle handle, std::span<const std::uint8_t> bytes) {
  DeliverPendingInterrupt();
  NoteHostError(0);
  std::size_t size = std::min<std::size_t>(bytes.size(), INT32_MAX);
  const std::uint8_t* data = bytes.data();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = write(handle, data + done, size - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      NoteHostError(errno);
      // A full disk shows as a short count, as DOS reports it; other errors as -1.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return done > 0 ? static_cast<std::int32_t>(done) : -1;
    }
    if (written == 0) break;
    done += static_cast<std::size_t>(written);
  }
  return static_cast<std::int32_t>(done);
}

std::optional<std::uint32_t> DosFileSize(DosHandle handle) {
  DeliverPendingInterrupt();
  off_t size = 0;
  if (handle == LastOpened.Handle && !LastOpened.SizeGiven) {
    LastOpened.SizeGiven = true;
    size = LastOpened.Size;
  } else {
    struct stat info;
    if (fstat(handle, &info) != 0) {
      NoteHostError(errno);
      return std::nullopt;
    }
    size = info.st_size;
  }
  if (size < 0 || size > static_cast<off_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(size);
}

bool DosSetFileTime(DosHandle handle, std::uint16_t date, std::uint16_t time) {
  DeliverPendingInterrupt();
  const std::optional<struct timespec> when = FromFatStamp(date, time);
  if (!when) return false;
  const struct timespec times[2] = {*when, *when};
  return futimens(handle, times) == 0;
}

std::optional<std::uint8_t> DosGetAttributes(std::string_view path) {
  DeliverPendingInterrupt();
  // A name not among the directory's kept names is still asked for: the file system may hold
  // it under a spelling of its own (another code of the character, another case).
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host) return std::nullopt;
  struct stat info;
  if (fstatat(AT_FDCWD, host->Access.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return AttributesOf(info, ReadStoredAttributes(host->Access, false));
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> DosFileIdentity(std::string_view path) {
  DeliverPendingInterrupt();
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host || !host->Found) return std::nullopt;
  struct stat info;
  if (stat(host->Access.c_str(), &info) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino);
}

bool DosSetAttributes(std::string_view path, std::uint8_t attributes) {
  DeliverPendingInterrupt();
  // DOS refuses the volume and directory bits in a set-attributes call.
  if ((attributes & (AttrVolumeLabel | AttrDirectory)) != 0) return false;
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host || host->Components.empty()) return false;
  struct stat info;
  if (fstatat(AT_FDCWD, host->Access.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(info.st_mode)) return false;  // never through a link
  if (!S_ISDIR(info.st_mode)) {
    // A directory keeps its write bits: DOS's read-only bit does not stop files being made in
    // a directory, and the extraction goes on writing into it.
    const mode_t mode = ModeForAttributes(info.st_mode, attributes);
    if (fchmodat(AT_FDCWD, host->Access.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return false;
  }
  char text[8];
  const int length = StoredAttributeText(attributes, text);
  // Where the file system takes no extended attributes, hidden, system and archive are lost.
  lsetxattr(host->Access.c_str(), kAttributeName, text, static_cast<std::size_t>(length), 0);
  return true;
}

mode_t ModeForAttributes(mode_t mode, std::uint8_t attributes) {
  mode &= 07777;
  return (attributes & AttrReadOnly) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
}

int StoredAttributeText(std::uint8_t attributes, char (&text)[8]) {
  return std::snprintf(text, sizeof text, "0x%x", attributes);
}

