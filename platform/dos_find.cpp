// Find first and find next of the DOS layer: a wildcard search of one host directory with
// DOS's attribute mask, its matches in byte order of the host names. Owns the listing of the
// directory the last search read, which searches that follow each other with no other
// service call between them share.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "common/attributes.h"
#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

namespace {

// The directory that the last find first read: its entries' host names with their DOS forms.
struct DirectoryListing {
  bool Valid = false;
  std::uint64_t Stamp = 0;     // the number of the service call that last used it
  std::string Directory;       // the DOS directory part of the pattern
  std::string HostDirectory;
  std::string Access;  // the path it was read by, relative to the working directory there
  bool AtRoot = false;
  // Per entry its host name and its DOS form with ASCII letters folded, as the matching takes
  // it (empty when that is the host name itself), each ended by a NUL, one after the other: a
  // folder of many thousand images costs little memory, and the image search's tries of one
  // extension after another fold no name twice.
  std::string Names;
  std::vector<std::uint32_t> Starts;
};
DirectoryListing LastListing;

// The NUL-ended text at `at` in `text`.
std::string_view TextAt(const std::string& text, std::size_t at) { return std::string_view(text.c_str() + at); }

void SetSearchNames(DosFindData& data, std::vector<std::string_view> names) {
  std::sort(names.begin(), names.end());
  data.SearchNames.clear();
  for (const std::string_view name : names) {
    data.SearchNames += name;
    data.SearchNames += '\0';
  }
  data.SearchNext = 0;
}

// The status and the stored attribute byte of one entry, both of the same file: it is held
// by an O_PATH descriptor while they are read (a link is followed, as a search shows what it
// leads to). False when there is no such file (a dangling link is no file).
bool LookAtEntry(const std::string& path, struct stat& info, std::optional<std::uint8_t>& stored) {
  static int procWorks = -1;  // /proc/self/fd names the descriptors (not where /proc is hidden)
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  const bool found = fstat(fd, &info) == 0;
  if (found) {
    if (procWorks < 0) procWorks = access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
    if (procWorks == 1) {
      char self[32];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
      stored = ReadStoredAttributes(self, true);
    } else {
      stored = ReadStoredAttributes(path, true);
    }
  }
  close(fd);
  return found;
}

// The next match of the search. `directory` is where its directory is reached: find first
// looks from the directory the program holds (a path relative to it), find next, which may
// come after the program has moved on, through the whole path.
bool FindMatch(DosFindData& data, const std::string& directory) {
  while (data.SearchNext < data.SearchNames.size()) {
    const std::string name(TextAt(data.SearchNames, data.SearchNext));
    data.SearchNext += name.size() + 1;
    const std::string path = JoinHostPath(directory == "/" ? "" : directory, {name});
    struct stat info;
    std::optional<std::uint8_t> stored;
    if (!LookAtEntry(path, info, stored)) continue;
    // A replacement held back stands in its old file's place.
    LookAtHeldVersion(info, name, AT_FDCWD, directory.c_str(), info, stored);
    const std::uint8_t attributes = AttributesOf(info, stored);
    if ((attributes & AttrDirectory) && !(data.SearchMask & AttrDirectory)) continue;
    if ((attributes & AttrHidden) && !(data.SearchMask & AttrHidden)) continue;
    if ((attributes & AttrSystem) && !(data.SearchMask & AttrSystem)) continue;
    data.Name = HostToDos(name);
    DescribeFound(info, attributes, data);
    return true;
  }
  return false;
}

// A pattern cut into the directory it searches (with its drive and last separator, as the
// DOS path to resolve) and its last component.
void SplitPattern(std::string_view pattern, std::string_view& directory, std::string_view& last) {
  directory = {};
  last = pattern;
  const std::size_t separator = FindLastSeparator(pattern);
  if (separator != kNoSeparator) {
    directory = pattern.substr(0, separator + 1);
    last = pattern.substr(separator + 1);
  } else if (PathDrive(pattern) >= 0) {
    directory = pattern.substr(0, 2);
    last = pattern.substr(2);
  }
}

// The search for one plain 8.3 name: it is looked up among the directory's kept names rather
// than matched against every entry, as an extraction asks this for every file it writes.
bool FindPlainName(std::string_view directory, std::string_view name, DosFindData& data) {
  LastListing.Valid = false;
  const std::optional<HostPath> host = ResolveDosPath(directory);
  if (!host) return false;
  data.SearchDirectory = host->Path.size() < PATH_MAX ? host->Path : host->Access;
  const std::vector<std::string> names = HostNamesFor(*host, name);
  SetSearchNames(data, std::vector<std::string_view>(names.begin(), names.end()));
  return FindMatch(data, host->Access);
}

// Reads the directory into LastListing; false when it cannot be read.
bool ReadListing(std::string_view directory) {
  LastListing.Valid = false;
  const std::optional<HostPath> host = ResolveDosPath(directory);
  if (!host) return false;
  DIR* dir = opendir(host->Access.c_str());
  if (dir == nullptr) return false;
  LastListing.Directory = std::string(directory);
  // Find next may come after the working directory has changed, so matches are looked at
  // through the whole path; only a directory deeper than the path limit is reached from
  // the working directory.
  LastListing.HostDirectory = host->Path.size() < PATH_MAX ? host->Path : host->Access;
  LastListing.Access = host->Access;
  LastListing.AtRoot = host->Components.empty();
  LastListing.Names.clear();
  LastListing.Starts.clear();
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    const std::string dosName = FoldDosName(HostToDos(name));
    LastListing.Starts.push_back(static_cast<std::uint32_t>(LastListing.Names.size()));
    LastListing.Names += name;
    LastListing.Names += '\0';
    if (dosName != name) LastListing.Names += dosName;
    LastListing.Names += '\0';
  }
  closedir(dir);
  LastListing.Valid = true;
  return true;
}

// The search of LastListing for the folded pattern.
bool FindInListing(std::string_view folded, DosFindData& data) {
  data.SearchDirectory = LastListing.HostDirectory;
  std::vector<std::string_view> matched;
  for (const std::uint32_t start : LastListing.Starts) {
    const std::string_view name = TextAt(LastListing.Names, start);
    const std::string_view converted = TextAt(LastListing.Names, start + name.size() + 1);
    if (name == "." || name == "..") {
      // DOS shows these two in a directory search of any directory but a root.
      if (!(data.SearchMask & AttrDirectory) || LastListing.AtRoot) continue;
    }
    if (MatchFoldedDosWildcard(folded, converted.empty() ? name : converted)) matched.push_back(name);
  }
  SetSearchNames(data, std::move(matched));
  return FindMatch(data, LastListing.Access);
}

}  // namespace

bool DosFindFirst(std::string_view pattern, std::uint8_t mask, DosFindData& data) {
  const std::uint64_t call = DeliverPendingInterrupt();
  data.SearchNames.clear();
  data.SearchNext = 0;
  data.SearchMask = mask;
  std::string_view directory, last;
  SplitPattern(pattern, directory, last);
  if (last.empty()) return false;
  const std::string folded = FoldDosName(last);
  if ((folded.find_first_of("?* ") == std::string::npos && IsDosShortName(folded)) || DosIsLongNameText(last)) {
    return FindPlainName(directory, last, data);
  }
  // Searches that follow each other with no other service call between them (the image
  // search tries one extension after another) see the same directory: it is read once.
  const bool reuse = LastListing.Valid && LastListing.Stamp + 1 == call && LastListing.Directory == directory;
  if (!reuse && !ReadListing(directory)) return false;
  LastListing.Stamp = call;
  return FindInListing(folded, data);
}

bool DosFindNext(DosFindData& data) {
  DeliverPendingInterrupt();
  return FindMatch(data, data.SearchDirectory);
}

void DosNoteMatchesRead(const DosFindData& data) {
  CountServiceCall();
  for (std::size_t at = 0; at < data.SearchNames.size();) {
    const std::string_view name = TextAt(data.SearchNames, at);
    at += name.size() + 1;
    // The file the name leads to, as the open of an image follows a link.
    struct stat info;
    const std::string path = JoinHostPath(data.SearchDirectory == "/" ? "" : data.SearchDirectory, {std::string(name)});
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) NoteFileRead(info);
  }
}
