// The fuzzing harness: one input is one run of the real program on one image file, along one
// of its roads (listings, extractions, the catalogue), in a scratch directory that is emptied
// first.
//
//   qxfuzz INPUT SCRATCH
//
// INPUT holds, at fixed places, the road (byte 0: the roads below in the C locale, then the
// same roads again in C.UTF-8, where every name and text the image holds goes out through the
// conversion to UTF-8 and the word in through the one from it), the image's form (byte 1), a word (bytes 2
// to 15, up to the first NUL: an option word or a file specification for the roads that take
// one), the keys read from standard input (bytes 16 to 31), and from byte 32 on the image
// file. The form writes it as SCRATCH/work/in.img as it is, or, when it is a headered image
// of one of the media types (or names one that only raw images hold), as the raw image it
// stands for (absent tracks zero bytes), bare or behind a 4096-byte leading header, or as an
// NFD file of its stored tracks: so the raw forms of every size and the NFD file's fixed
// table are fuzzed from inputs of a few kilobytes. The other forms (D88, NFD revision 1, DIM,
// IMD, TeleDisk, CopyQM) are small as they are, and come as stored. The program runs in a
// child process inside SCRATCH/work and extracts into out/ there. The form byte divided by 4
// chooses what out/ holds before the run (0: nothing): up to four files named as the first
// file entries found in the image, each a plain file, a read-only file, a hard link to
// SCRATCH/keep/victim or a symbolic link to it, so that existing files, protected files and
// links meet the overwrite policy; in C.UTF-8 also a plain file at each name that the file
// system alone takes for one of the image's (the one UTF-8 form of a character's second
// Shift-JIS code, a letter beyond ASCII in the other case where the scratch file system folds
// it). The harness aborts, which the fuzzer counts as a crash, when
// the child dies of a signal (a sanitizer report aborts), ends with a status that the program
// never gives, changes the image file, leaves anything in SCRATCH or SCRATCH/work beside work,
// keep, in.img, keys and out, changes the victim, replaces a symbolic link, leaves a temporary
// file in out/, changes an old file in place (a replacement takes a new file; the old one
// is never written through), or changes such a file of the file system's own equivalence at
// all in a run given no option or key that replaces a file.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/messages.h"
#include "driver/main_driver.h"
#include "fuzz/harness.h"

namespace {

constexpr std::size_t kFormAt = 1;
constexpr std::size_t kWordAt = 2;
constexpr std::size_t kWordSize = 14;
constexpr std::size_t kKeysAt = 16;
constexpr std::size_t kKeysSize = 16;
constexpr std::size_t kImageAt = 32;

// The command words of each road; "OPTION" stands for "/" and the input's word, "WORD" for
// the input's word alone (a file specification).
const std::vector<std::vector<std::string_view>> kRoads = {
    {"in.img"},
    {"in.img", "/s"},
    {"in.img", "/ds", "/s", "/v"},
    {"in.img", "/d", "/k"},
    {"in.img", "out/"},
    {"in.img", "out/", "/ds", "/o"},
    {"in.img", "out/", "/is", "/m"},
    {"e", "in.img", "out/", "/d", "/r"},
    {"e", "in.img", "out/"},
    {"x", "in.img", "out/", "/t", "/e"},
    {"in.img", "OPTION"},
    {"in.img", "out/", "OPTION"},
    {"in.img", "out/", "WORD"},
    {"--catalog", "in.img"},
    {"--catalog=dat", "--zero-fill", "in.img"},
};

// Tracks and bytes per track of media types 1 to 13 (none for 12, the padded layout: it has
// no raw size), and the headered image's layout. Types 8 to 13, the disks that only their
// parameter block describes, exist only as raw images: the harness makes them from a header
// that names them, tracks past the header's flags zero bytes.
struct MediaShape {
  std::size_t Tracks;
  std::size_t TrackBytes;
};
constexpr MediaShape kShapes[] = {{154, 8192}, {160, 7680}, {160, 9216},  {160, 4096},  {160, 4608},
                                  {80, 4096},  {80, 4608},  {40, 4096},   {40, 4608},   {160, 10752},
                                  {164, 10752}, {0, 0},     {160, 18432}};
constexpr std::size_t kTrackFlags = 161;
constexpr std::size_t kHeaderSize = 1 + kTrackFlags;
constexpr std::size_t kLeadingHeader = 4096;

}  // namespace

void Fail(const std::string& what) {
  std::fprintf(stderr, "qxfuzz: %s\n", what.c_str());
  std::abort();
}

bool ReadFile(const std::string& path, std::string& data) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

void WriteFile(const std::string& path, std::string_view data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  while (!data.empty()) {
    const ssize_t put = write(fd, data.data(), data.size());
    if (put <= 0) Fail("cannot write " + path);
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  close(fd);
}

// The names in a directory, "." and ".." left out.
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) Fail("cannot read " + path);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Removes name inside the directory dirfd and everything below it. Directories are made
// writable and searchable first: the program may have given them the read-only attribute.
void RemoveTree(int dirfd, const char* name) {
  struct stat status;
  if (fstatat(dirfd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    fchmodat(dirfd, name, 0700, 0);
    const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) Fail(std::string("cannot open ") + name);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) Fail(std::string("cannot read ") + name);
    std::vector<std::string> children;
    while (const dirent* entry = readdir(dir)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") children.push_back(child);
    }
    for (const std::string& child : children) RemoveTree(fd, child.c_str());
    closedir(dir);
    if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0) Fail(std::string("cannot remove ") + name);
  } else if (unlinkat(dirfd, name, 0) != 0) {
    Fail(std::string("cannot remove ") + name);
  }
}

void EmptyDirectory(const std::string& path) {
  mkdir(path.c_str(), 0700);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + path);
  for (const std::string& name : Names(path)) RemoveTree(fd, name.c_str());
  close(fd);
}

// The locale of the input's road.
const char* RoadLocale(const std::string& input) {
  const std::uint8_t road = input.empty() ? 0 : static_cast<std::uint8_t>(input[0]);
  return (road / kRoads.size()) % 2 == 0 ? "C" : "C.UTF-8";
}

std::vector<std::string> RoadWords(const std::string& input) {
  const std::uint8_t road = input.empty() ? 0 : static_cast<std::uint8_t>(input[0]);
  std::string word;
  for (std::size_t i = kWordAt; i < kWordAt + kWordSize && i < input.size() && input[i] != '\0'; ++i) word += input[i];
  std::vector<std::string> words;
  for (const std::string_view part : kRoads[road % kRoads.size()]) {
    if (part == "OPTION") {
      words.push_back("/" + word);
    } else if (part == "WORD") {
      words.push_back(word);
    } else {
      words.emplace_back(part);
    }
  }
  return words;
}

// Whether the run may replace an existing file: an option word that overwrites or updates
// (O, Y, U, A), or a key that answers the overwrite question so (Yes, update, Tab, their
// lasting forms).
bool MayReplace(const std::vector<std::string>& words, std::string_view keys) {
  for (const std::string& word : words) {
    if (!word.empty() && (word[0] == '/' || word[0] == '-') && word.find_first_of("oOyYuUaA") != std::string::npos)
      return true;
  }
  return keys.find_first_of(std::string_view("yYoOuUaA\x19\x0F\x01\x15\t", 13)) != std::string_view::npos;
}

// The NFD file (revision 0) of a raw image of the media type, the tracks not in `stored` left
// out: the header, the fixed table of 163 x 26 sector records, the data of every record.
std::string NfdFile(const std::string& raw, std::uint8_t media, const std::vector<bool>& stored) {
  constexpr std::size_t kTable = 0x120;
  constexpr std::size_t kTracks = 163;
  constexpr std::size_t kRecords = 26;
  const MediaShape shape = kShapes[media - 1];
  const std::size_t sectorSize = media == 1 ? 1024 : 512;
  const std::size_t sectors = shape.TrackBytes / sectorSize;
  std::string out("T98FDDIMAGE.R0\0\0", 16);
  out.resize(kTable, '\0');
  const std::uint32_t dataStart = kTable + kTracks * kRecords * 16;
  for (int i = 0; i < 4; ++i) out[0x110 + i] = static_cast<char>(dataStart >> (8 * i));
  out[0x115] = 2;
  std::string data;
  for (std::size_t t = 0; t < kTracks; ++t) {
    for (std::size_t k = 0; k < kRecords; ++k) {
      std::string record(16, '\0');
      if (t < shape.Tracks && stored[t] && k < sectors) {
        record[0] = static_cast<char>(t / 2);
        record[1] = static_cast<char>(t % 2);
        record[2] = static_cast<char>(k + 1);
        record[3] = static_cast<char>(media == 1 ? 3 : 2);
        record[4] = 1;
        data += raw.substr(t * shape.TrackBytes + k * sectorSize, sectorSize);
      } else {
        record.replace(0, 4, 4, '\xFF');
      }
      out += record;
    }
  }
  return out + data;
}

// The image file of the input's form: 0 as stored; 1 a headered image as the raw image it
// stands for; 2 that raw image behind a leading header; 3 the NFD file of that disk, its
// left-out tracks not stored. Other inputs stay as stored.
std::string ImageFile(const std::string& input) {
  std::string image = input.size() > kImageAt ? input.substr(kImageAt) : std::string();
  const std::uint8_t form = input.size() > kFormAt ? static_cast<std::uint8_t>(input[kFormAt]) % 4 : 0;
  const std::uint8_t media = image.empty() ? 0 : static_cast<std::uint8_t>(image[0]);
  if (form == 0 || image.size() < kHeaderSize || media < 1 || media > std::size(kShapes)) return image;
  const MediaShape shape = kShapes[media - 1];
  if (shape.Tracks == 0) return image;
  std::string raw(form == 2 ? kLeadingHeader : 0, 'H');
  std::vector<bool> stored(shape.Tracks, false);
  std::size_t at = kHeaderSize;
  for (std::size_t t = 0; t < shape.Tracks; ++t) {
    std::string track(shape.TrackBytes, '\0');
    if (t < kTrackFlags && image[1 + t] != 0) {
      stored[t] = true;
      if (at < image.size()) track.replace(0, std::min(shape.TrackBytes, image.size() - at), image, at, shape.TrackBytes);
      at += shape.TrackBytes;
    }
    raw += track;
  }
  return form == 3 ? NfdFile(raw, media, stored) : raw;
}

std::string Field(const std::string& input, std::size_t at, std::size_t size) {
  std::string field(size, '\0');
  if (at < input.size()) field.replace(0, std::min(size, input.size() - at), input, at, size);
  return field;
}

// The child: runs the program in work with the keys as standard input.
[[noreturn]] void RunProgram(const std::string& self, const std::string& work, const std::vector<std::string>& words,
                             pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a harness killed for a hang takes the program along
  if (getppid() != parent) _exit(0);
  if (chdir(work.c_str()) != 0) Fail("cannot enter " + work);
  const int keys = open("keys", O_RDONLY);
  if (keys < 0 || dup2(keys, 0) < 0) Fail("cannot open the keys");
  close(keys);
  std::vector<std::string> args = {self};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  EndProgram(RunDriver(static_cast<int>(args.size()), argv.data()));
}

bool KnownStatus(int status) {
  return (status >= 0 && status <= kNoMemoryStatus) || status == kInterruptedStatus || status == kUsageStatus;
}

}  // namespace

// The sanitizers read these before main when their variables leave a setting out: a report
// aborts, so that it cannot pass for one of the program's own statuses.
extern "C" const char* __asan_default_options() { return "abort_on_error=1:detect_leaks=0"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:abort_on_error=1:print_stacktrace=1"; }

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qxfuzz INPUT SCRATCH\n");
    return 2;
  }
  std::string input;
  if (!ReadFile(argv[1], input)) Fail(std::string("cannot read ") + argv[1]);
  const std::string scratch = argv[2];
  const std::string work = scratch + "/work";
  const std::string image = ImageFile(input);
  const std::vector<std::string> words = RoadWords(input);

  std::string shown = std::string("qxfuzz: LC_ALL=") + RoadLocale(input) + " qxmcp";
  for (const std::string& word : words) shown += " '" + word + "'";
  shown += " (in.img of " + std::to_string(image.size()) + " bytes)";
  std::fprintf(stderr, "%s\n", shown.c_str());

  EmptyDirectory(scratch);
  EmptyDirectory(work);
  WriteFile(work + "/in.img", image);
  WriteFile(work + "/keys", Field(input, kKeysAt, kKeysSize));
  const unsigned choice = input.size() > kFormAt ? static_cast<std::uint8_t>(input[kFormAt]) / 4 : 0;
  const std::vector<Seed> seeds = PlantSeeds(choice, Field(input, kKeysAt, kKeysSize), image, scratch, work + "/out",
                                             std::string_view(RoadLocale(input)) != "C");

  // The program reads its options from these too; a run depends on the input alone.
  unsetenv("QXMCP");
  unsetenv("QXMCP_DOS_MEMORY");
  for (char letter = 'A'; letter <= 'Y'; ++letter) unsetenv((std::string("QXMCP_DRIVE_") + letter).c_str());
  setenv("LC_ALL", RoadLocale(input), 1);
  setenv("TZ", "UTC", 1);

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) Fail("cannot fork");
  if (child == 0) RunProgram(argv[0], work, words, parent);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "qxfuzz: the program died of signal %d\n", WTERMSIG(status));
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    std::abort();
  }
  if (!KnownStatus(WEXITSTATUS(status))) Fail("the program ended with status " + std::to_string(WEXITSTATUS(status)));

  std::string after;
  if (!ReadFile(work + "/in.img", after) || after != image) Fail("the image file was changed");
  const bool kept = choice != 0;
  const std::vector<std::string> expected = kept ? std::vector<std::string>{"keep", "work"}
                                                 : std::vector<std::string>{"work"};
  if (Names(scratch) != expected) Fail("a file was made outside the scratch directory");
  if (kept && Names(scratch + "/keep") != std::vector<std::string>{"victim"}) Fail("a file was made in keep/");
  CheckSeeds(seeds, scratch, work + "/out", MayReplace(words, Field(input, kKeysAt, kKeysSize)));
  CheckNoTemporaryFiles(work + "/out");
  for (const std::string& name : Names(work)) {
    if (name != "in.img" && name != "keys" && name != "out") Fail("a file was made outside out/: " + name);
  }
  return 0;
}
