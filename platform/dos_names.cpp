// The kept names of one host directory, by their DOS form with ASCII letters folded: the
// lookup of DOS names among a directory's host names that path resolution and find first
// make. Owns the names of the directory looked up in last, and those of the run's kept
// directory while the program is elsewhere.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "common/sjis.h"
#include "platform/dos_host.h"

namespace {

bool EntryExists(const std::string& path) {
  struct stat info;
  return fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names of a directory, by their DOS form with ASCII letters folded. An extraction
// looks up every name it writes in the directory it writes to, most of them not there yet:
// the directory is read once each time the program comes to it, not once for every name,
// and its status is not asked again for every name either. The run's kept directory (the
// destination, come back to by descriptor for every image) is read once for the whole run:
// its names are set aside while the program is elsewhere and taken back when it returns.
// The names that the program itself makes there are added as it makes them. What another
// program makes there meanwhile is still never written through: a file is made exclusively,
// and a name that turns out to be taken is opened as the existing file it is.
struct DirectoryNames {
  bool Valid = false;
  bool OfKept = false;    // read in the kept directory while it was the current one
  std::string Directory;  // the whole host path of the directory
  std::unordered_map<std::string, std::vector<std::string>> ByFoldedName;  // host names in byte order
};
// The names of the directory looked up in last.
DirectoryNames NameCache;
// The kept directory's names while the program is elsewhere: one directory's names at most
// besides those of the directory looked up in last.
DirectoryNames KeptNames;
// The path the kept directory has in the drive table, and whether it is the working
// directory, entered by its descriptor, now.
std::string KeptKey;
bool InKeptDirectory = false;

// Whether the kept names are those of the directory `key`.
bool NamesAreCurrent(const std::string& key) { return NameCache.Valid && NameCache.Directory == key; }

// Lets go of the names of the directory looked up in last; the kept directory's are set aside.
void LetGoOfNames() {
  if (NameCache.Valid && NameCache.OfKept) {
    std::swap(KeptNames, NameCache);
  }
  NameCache.Valid = false;
  NameCache.OfKept = false;
  NameCache.ByFoldedName.clear();
}

const DirectoryNames& NamesOf(const std::string& key, const std::string& access) {
  if (NamesAreCurrent(key)) return NameCache;
  LetGoOfNames();
  NameCache.Directory = key;
  // Only a directory read through the working directory is the one kept by descriptor; a path
  // from the root may lead elsewhere.
  NameCache.OfKept = InKeptDirectory && key == KeptKey && !access.empty() && access[0] == '.';
  if (DIR* dir = opendir(access.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      NameCache.ByFoldedName[FoldDosName(HostToDos(name))].emplace_back(name);
    }
    closedir(dir);
    for (auto& [folded, names] : NameCache.ByFoldedName) std::sort(names.begin(), names.end());
    NameCache.Valid = true;
  }
  return NameCache;
}

}  // namespace

std::string LookUpComponent(const std::string& key, const std::string& access, const std::string& name,
                            bool& found) {
  const std::optional<std::string_view> longName = LongNameHostForm(name);
  const std::optional<std::string> converted = longName ? std::string(*longName) : DosToHost(name);
  const std::string& direct = converted ? *converted : name;
  found = true;
  // A directory not read yet is not read for a name that exists as written.
  const bool current = NamesAreCurrent(key);
  if (!current) {
    const std::string prefix = access == "/" ? access : access + "/";
    if (EntryExists(prefix + direct)) return direct;
  }
  const DirectoryNames& names = current ? NameCache : NamesOf(key, access);
  const auto match = names.ByFoldedName.find(FoldedNameKey(name));
  if (match != names.ByFoldedName.end()) {
    const std::vector<std::string>& hostNames = match->second;
    if (std::find(hostNames.begin(), hostNames.end(), direct) != hostNames.end()) return direct;
    return hostNames.front();
  }
  found = false;
  return direct;
}

std::vector<std::string> HostNamesFor(const HostPath& directory, std::string_view name) {
  const DirectoryNames& names = NamesOf(directory.Path, directory.Access);
  const auto match = names.ByFoldedName.find(FoldedNameKey(name));
  return match == names.ByFoldedName.end() ? std::vector<std::string>() : match->second;
}

void NoteNameMade(const HostPath& made) {
  if (!NameCache.Valid || made.Components.empty()) return;
  const std::size_t slash = made.Path.rfind('/');
  const std::string directory = slash == 0 ? std::string("/") : made.Path.substr(0, slash);
  if (directory != NameCache.Directory) return;
  const std::string& hostName = made.Components.back();
  std::vector<std::string>& names = NameCache.ByFoldedName[FoldDosName(HostToDos(hostName))];
  if (std::find(names.begin(), names.end(), hostName) == names.end())
    names.insert(std::upper_bound(names.begin(), names.end(), hostName), hostName);
}

void ForgetDirectoryNames() {
  LetGoOfNames();
  InKeptDirectory = false;
}

bool KeptDirectoryIsCurrent() { return InKeptDirectory; }

void KeepDirectoryNames(const std::string& key) {
  ForgetDirectoryNames();
  KeptNames = DirectoryNames();
  KeptKey = key;
  InKeptDirectory = true;
}

void TakeBackKeptNames() {
  ForgetDirectoryNames();
  if (KeptNames.Valid && KeptNames.Directory == KeptKey) std::swap(NameCache, KeptNames);
  KeptNames.Valid = false;
  KeptNames.ByFoldedName.clear();
  InKeptDirectory = true;
}
