// Output files of the DOS layer: the create of a file in the current directory, the commit
// that makes it whole and the discard that takes back what was not finished. A new file is
// made exclusively and written under its own name (a name found taken then is a file that
// exists, which the caller decides on); a file that replaces an existing one under a temporary name of
// its own, renamed over the old name only when it is committed, so that an old file is never
// lost to a copy that does not finish and never written through another of its names; its
// data is on the disk before it takes the name, so that a crash leaves the old file or the
// whole new one there. A whole replacement may be held back (dos_held.cpp) and take its name
// when the run settles it. Owns
// the table of output files with the directories they are made in (held by descriptor), the
// identities of the files the run reads, and the signal handler that removes what was not
// finished when a signal ends the program.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "common/attributes.h"
#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

namespace {

// One output file. The fields the signal handler reads are plain bytes, set before
// Unfinished and read only while it is set.
struct OutputFile {
  int Handle = -1;     // -1: the slot is free
  int Directory = -1;  // the directory the file is made in
  bool Replacing = false;
  volatile sig_atomic_t Unfinished = 0;  // neither committed nor discarded yet
  dev_t Device = 0;  // what was made, so that nothing else is removed in its place
  ino_t Inode = 0;
  char Name[NAME_MAX + 1] = {};  // the host name it ends under
  char Temporary[48] = {};       // the name it is written under while it replaces a file
  FileMark Old;                  // the file it replaces, as it was found at the create
  nlink_t OldLinks = 0;
  dev_t DirectoryDevice = 0;     // the directory's own identity
  ino_t DirectoryInode = 0;
  HostPath Made;                 // for the kept names of the directory
};

// The program holds at most 15 output files; a few more slots spare a failed create.
constexpr std::size_t kOutputFiles = 24;
OutputFile Outputs[kOutputFiles];
unsigned TemporaryCount = 0;

// Identities (device, inode) of the files opened for reading: the images and the option file
// are never an output's target.
std::set<std::pair<dev_t, ino_t>> FilesRead;
// The same files by device, size and time, for a file system that numbers a file anew when it
// reads it back into the cache (see FileMark).
std::set<std::tuple<dev_t, off_t, time_t, long>> FilesReadByTime;

bool IsFileRead(const struct stat& info) {
  return FilesRead.count({info.st_dev, info.st_ino}) != 0 ||
         FilesReadByTime.count({info.st_dev, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec}) != 0;
}

// The current directory, held once for every file made in it until the program goes to
// another (one open of "." a directory rather than one a file); -1 when none is held.
int HeldHere = -1;
struct stat HeldHereInfo;  // its identity

// True when an output file not yet committed is made in the directory `fd` holds.
bool DirectoryInUse(int fd) {
  for (const OutputFile& file : Outputs) {
    if (file.Directory == fd) return true;
  }
  return false;
}

// Lets go of the directory an output file was made in, once no other file needs it.
void ReleaseDirectory(OutputFile& file) {
  const int fd = file.Directory;
  file.Directory = -1;
  if (fd >= 0 && fd != HeldHere && !DirectoryInUse(fd)) close(fd);
}

// The slot of an output file's handle; a free slot for -1.
OutputFile* SlotOf(int handle) {
  for (OutputFile& file : Outputs) {
    if (file.Handle == handle) return &file;
  }
  return nullptr;
}

// Removes what an unfinished output made: its temporary file, or a new file. Only calls
// that are safe in a signal handler.
void RemoveMade(const OutputFile& file) {
  const char* name = file.Replacing ? file.Temporary : file.Name;
  struct stat info;
  if (fstatat(file.Directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == file.Device &&
      info.st_ino == file.Inode) {
    unlinkat(file.Directory, name, 0);
  }
}

void ReleaseSlot(OutputFile& file) {
  ReleaseDirectory(file);
  file.Handle = -1;
  file.Replacing = false;
  file.Made = HostPath();
}


// Makes a temporary file in `directory` for a replacement. Its name begins with a dot and
// holds "+", which no DOS name holds, so it never stands for a file of an image.
int CreateTemporary(int directory, char (&name)[48]) {
  static const long pid = static_cast<long>(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::snprintf(name, sizeof name, ".qxmcp+%ld+%u", pid, TemporaryCount++);
    const int fd = openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// Opens the output for `hostName` in `directory`: a new file when the name is free, a
// temporary file when an existing plain file is to be replaced. -1 when the name is refused;
// with `onlyNew`, -1 with errno EEXIST when the name holds something, which is left alone.
int OpenOutput(int directory, const std::string& hostName, bool free, bool onlyNew, bool overProtected,
               OutputFile& file) {
  // A name can change between the tests below and the create; each try decides again, and
  // a truncating open is never one of the roads.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (free || onlyNew) {
      const int fd = openat(directory, hostName.c_str(), kCreateNew, 0666);
      if (fd >= 0 || errno != EEXIST || onlyNew) return fd;
    }
    struct stat old;
    if (fstatat(directory, hostName.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return -1;
      free = true;
      continue;
    }
    // A link, a directory, a FIFO or a device is never an output; nor a file the run reads.
    if (!S_ISREG(old.st_mode)) return -1;
    if (IsFileRead(old)) return -1;
    // A version of the file held back stands in the old file's place: its protection counts,
    // and this replacement takes over what it carries.
    file.Old = MarkOf(old);
    file.OldLinks = old.st_nlink;
    int factsDirectory = directory;
    const char* factsName = hostName.c_str();
    struct stat version;
    if (HeldVersionOf(old, hostName, directory, "", factsDirectory, factsName) &&
        fstatat(factsDirectory, factsName, &version, AT_SYMLINK_NOFOLLOW) == 0) {
      old = version;
    } else {
      factsDirectory = directory;
      factsName = hostName.c_str();
    }
    // As DOS, an existing read-only file is not written (also for root), unless the caller
    // has taken its protection off for this write.
    if ((old.st_mode & S_IWUSR) == 0 && !overProtected) return -1;
    // Nor is a file that the running user could not write, whatever the directory allows.
    if (!MayReplace(factsDirectory, factsName, old, overProtected)) return -1;
    const int fd = CreateTemporary(directory, file.Temporary);
    if (fd < 0) return -1;
    TakeOverFacts(factsDirectory, factsName, old, fd);
    file.Replacing = true;
    return fd;
  }
  return -1;
}

// What a name that a new file could not take holds: true for a plain file, described in
// `existing` (its name the DOS name asked for); false for anything else.
bool DescribeTaken(int directory, const std::string& hostName, std::string_view name, DosFindData& existing) {
  struct stat info;
  if (fstatat(directory, hostName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  char path[40 + NAME_MAX];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", directory, hostName.c_str());
  existing = DosFindData();
  existing.Name = std::string(name);
  std::optional<std::uint8_t> stored;
  if (!LookAtHeldVersion(info, hostName, directory, "", info, stored)) stored = ReadStoredAttributes(path, false);
  DescribeFound(info, AttributesOf(info, stored), existing);
  return true;
}

// The create of DosCreate and DosCreateNew; with `existing`, only a new file is made, and a
// plain file found at the name is described there.
DosNewFile Create(std::string_view name, bool overProtected, DosHandle& handle, DosFindData* existing) {
  handle = kNoHandle;
  DeliverPendingInterrupt();
  NoteHostError(0);
  if (!IsPlainDosName(name) && !DosIsLongNameText(name)) return DosNewFile::Refused;  // one name, as DOS takes it
  const std::optional<HostPath> host = ResolveDosPath(name);
  if (!host || host->Components.empty()) return DosNewFile::Refused;
  const std::string& hostName = host->Components.back();
  if (hostName.size() > NAME_MAX) {
    NoteHostError(ENAMETOOLONG);
    return DosNewFile::Refused;
  }
  OutputFile* file = SlotOf(-1);
  if (file == nullptr) return DosNewFile::Refused;
  InstallEndingHandlers();
  // A plain name is made in the current directory, which is held from here until the file
  // is committed or removed, wherever the program goes meanwhile.
  if (HeldHere < 0) {
    HeldHere = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (HeldHere >= 0 && fstat(HeldHere, &HeldHereInfo) != 0) {
      close(HeldHere);
      HeldHere = -1;
    }
  }
  if (HeldHere < 0) return DosNewFile::Refused;
  file->Directory = HeldHere;
  file->DirectoryDevice = HeldHereInfo.st_dev;
  file->DirectoryInode = HeldHereInfo.st_ino;
  file->Replacing = false;
  // From the create until the file is in the table, a signal that ends the program waits:
  // the handler then finds the file and removes it.
  HoldEndingSignals();
  const int fd = OpenOutput(file->Directory, hostName, !host->Found, existing != nullptr, overProtected, *file);
  const bool taken = fd < 0 && errno == EEXIST;
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    NoteHostError(errno);
    if (fd >= 0) close(fd);
    ReleaseEndingSignals();
    const bool described = taken && existing != nullptr && DescribeTaken(file->Directory, hostName, name, *existing);
    ReleaseSlot(*file);
    return described ? DosNewFile::Taken : DosNewFile::Refused;
  }
  file->Handle = fd;
  file->Device = info.st_dev;
  file->Inode = info.st_ino;
  std::memcpy(file->Name, hostName.c_str(), hostName.size() + 1);
  file->Made = *host;
  file->Unfinished = 1;
  ReleaseEndingSignals();
  if (!file->Replacing) NoteNameMade(*host);
  handle = fd;
  return DosNewFile::Made;
}

}  // namespace

void ForgetHeldDirectory() {
  const int fd = HeldHere;
  HeldHere = -1;
  if (fd >= 0 && !DirectoryInUse(fd)) close(fd);
}

void NoteFileRead(const struct stat& info) {
  FilesRead.insert({info.st_dev, info.st_ino});
  FilesReadByTime.insert({info.st_dev, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec});
}

DosHandle DosCreate(std::string_view name, bool overProtected) {
  DosHandle handle;
  Create(name, overProtected, handle, nullptr);
  return handle;
}

DosNewFile DosCreateNew(std::string_view name, DosHandle& handle, DosFindData& existing) {
  return Create(name, false, handle, &existing);
}

namespace {

DosCommitResult Commit(OutputFile* file) {
  if (file == nullptr || !file->Unfinished) return DosCommitResult::Committed;
  if (file->Replacing) {
    // Held back, it is only closed now; else it is settled and takes the old name at once.
    const FinishedReplacement finished{file->Directory, file->DirectoryDevice, file->DirectoryInode, file->Name,
                                       file->Temporary, file->Old,             file->OldLinks,       &file->Made.Path};
    int error = 0;
    const HoldResult hold = HoldReplacement(finished, file->Handle, error);
    const bool held = hold == HoldResult::Held;
    if (hold == HoldResult::NotHeld) error = SettleReplacement(file->Handle, file->Device);
    // The handle's number stays taken until the handle is closed, so that no file opened
    // meanwhile gets it and is closed in its place.
    dup3(file->Directory, file->Handle, O_CLOEXEC);
    if (error == 0 && !held)
      error = TakeOldName(file->Directory, file->Temporary, file->Name, file->Old);
    if (error != 0) {
      // The old file stays; what was written is removed.
      NoteHostError(error);
      file->Unfinished = 0;
      RemoveMade(*file);
      return error == ENOSPC || error == EDQUOT ? DosCommitResult::NoRoom : DosCommitResult::Failed;
    }
    if (!held) NoteNameMade(file->Made);  // the rename moved the directory's time
  }
  file->Unfinished = 0;
  ReleaseDirectory(*file);
  return DosCommitResult::Committed;
}

}  // namespace

DosCommitResult DosCommitFile(DosHandle handle) {
  DeliverPendingInterrupt();
  NoteHostError(0);
  return Commit(handle < 0 ? nullptr : SlotOf(handle));
}

void DosDiscardFile(DosHandle handle) {
  CountServiceCall();
  OutputFile* file = handle < 0 ? nullptr : SlotOf(handle);
  if (file != nullptr && file->Unfinished) {
    file->Unfinished = 0;
    RemoveMade(*file);
  }
  DosClose(handle);
}

bool DosSetFileAttributes(DosHandle handle, std::uint8_t attributes) {
  DeliverPendingInterrupt();
  if ((attributes & (AttrVolumeLabel | AttrDirectory)) != 0) return false;
  struct stat info;
  if (fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (fchmod(handle, ModeForAttributes(info.st_mode, attributes)) != 0) return false;
  char text[8];
  const int length = StoredAttributeText(attributes, text);
  // Where the file system takes no extended attributes, hidden, system and archive are lost.
  fsetxattr(handle, kAttributeName, text, static_cast<std::size_t>(length), 0);
  return true;
}

void CloseOutputFile(int handle) {
  OutputFile* file = handle < 0 ? nullptr : SlotOf(handle);
  if (file == nullptr) return;
  // Closing a file is its end, as under DOS: what was written is the file.
  Commit(file);
  ReleaseSlot(*file);
}

void RemoveUnfinishedFiles() {
  for (OutputFile& file : Outputs) {
    if (file.Handle >= 0 && file.Unfinished) {
      file.Unfinished = 0;
      RemoveMade(file);
    }
  }
  // What was finished and held back takes its name.
  SettleHeldQuietly();
}
