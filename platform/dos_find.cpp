// Find first and find next of the DOS layer: a wildcard search of one host directory with
// DOS's attribute mask, its matches in byte order of the host names. Owns the listing of the
// directory the last search read, which searches that follow each other with no other
// service call between them share.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

namespace {

// The directory that the last find first read: its entries' host names with their DOS forms.
struct DirectoryListing {
  bool Valid = false;
  std::uint64_t Stamp = 0;     // ServiceCalls when it was last used
  std::string Directory;       // the DOS directory part of the pattern
  std::string HostDirectory;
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

bool FindMatch(DosFindData& data) {
  while (data.SearchNext < data.SearchNames.size()) {
    const std::string name(TextAt(data.SearchNames, data.SearchNext));
    data.SearchNext += name.size() + 1;
    const std::string path = JoinHostPath(data.SearchDirectory == "/" ? "" : data.SearchDirectory, {name});
    struct stat info;
    if (stat(path.c_str(), &info) != 0) continue;  // a dangling link is no file
    const std::uint8_t attributes = AttributesOf(info, ReadStoredAttributes(path, true));
    if ((attributes & kAttrDirectory) && !(data.SearchMask & kAttrDirectory)) continue;
    if ((attributes & kAttrHidden) && !(data.SearchMask & kAttrHidden)) continue;
    if ((attributes & kAttrSystem) && !(data.SearchMask & kAttrSystem)) continue;
    data.Name = HostToDos(name);
    data.Attributes = attributes;
    ToFatStamp(info.st_mtime, data.Date, data.Time);
    data.Size = S_ISDIR(info.st_mode) ? 0
                : info.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX
                                                                : static_cast<std::uint32_t>(info.st_size);
    return true;
  }
  return false;
}

}  // namespace

bool DosFindFirst(std::string_view pattern, std::uint8_t mask, DosFindData& data) {
  DeliverPendingInterrupt();
  data.SearchNames.clear();
  data.SearchNext = 0;
  data.SearchMask = mask;
  std::string_view directory;
  std::string_view last = pattern;
  const std::size_t separator = FindLastSeparator(pattern);
  if (separator != kNoSeparator) {
    directory = pattern.substr(0, separator + 1);
    last = pattern.substr(separator + 1);
  } else if (DriveOfPath(pattern) >= 0) {
    directory = pattern.substr(0, 2);
    last = pattern.substr(2);
  }
  data.SearchPattern = std::string(last);
  if (last.empty()) return false;

  // A plain 8.3 name is looked up among the directory's kept names rather than matched
  // against every entry: an extraction asks this for every file it writes.
  const std::string folded = FoldDosName(last);
  if (folded.find_first_of("?* ") == std::string::npos && IsDosShortName(folded)) {
    LastListing.Valid = false;
    const std::optional<HostPath> host = ResolveDosPath(directory);
    if (!host) return false;
    data.SearchDirectory = host->Path.size() < PATH_MAX ? host->Path : host->Access;
    const std::vector<std::string> names = HostNamesFor(*host, last);
    SetSearchNames(data, std::vector<std::string_view>(names.begin(), names.end()));
    return FindMatch(data);
  }

  // Searches that follow each other with no other service call between them (the image
  // search tries one extension after another) see the same directory: it is read once.
  const bool reuse = LastListing.Valid && LastListing.Stamp + 1 == ServiceCalls && LastListing.Directory == directory;
  if (!reuse) {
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
  }
  LastListing.Stamp = ServiceCalls;

  data.SearchDirectory = LastListing.HostDirectory;
  std::vector<std::string_view> matched;
  for (const std::uint32_t start : LastListing.Starts) {
    const std::string_view name = TextAt(LastListing.Names, start);
    const std::string_view converted = TextAt(LastListing.Names, start + name.size() + 1);
    if (name == "." || name == "..") {
      // DOS shows these two in a directory search of any directory but a root.
      if (!(mask & kAttrDirectory) || LastListing.AtRoot) continue;
    }
    if (MatchFoldedDosWildcard(folded, converted.empty() ? name : converted)) matched.push_back(name);
  }
  SetSearchNames(data, std::move(matched));
  return FindMatch(data);
}

bool DosFindNext(DosFindData& data) {
  DeliverPendingInterrupt();
  return FindMatch(data);
}
