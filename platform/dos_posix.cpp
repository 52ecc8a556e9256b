// The DOS machine on a POSIX host: program start and end, environment, drives with their
// current directories, files, find first and find next, attributes and time stamps, free
// space, memory, and the console with its keys and the interrupt signal. Texts inside are
// CP932; names and words are converted at this edge when the locale is UTF-8.

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

namespace {

// ---- Character sets ----

bool LocaleIsUtf8 = false;
iconv_t ToDosConverter = reinterpret_cast<iconv_t>(-1);   // UTF-8 -> CP932, opened on first need
iconv_t ToHostConverter = reinterpret_cast<iconv_t>(-1);  // CP932 -> UTF-8, opened on first need

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::string> Convert(iconv_t& cd, const char* to, const char* from, std::string_view text) {
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // One CP932 byte gives at most three UTF-8 bytes; the other way only shrinks.
  std::string out(text.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* put = out.data();
  std::size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &put, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  if (iconv(cd, nullptr, nullptr, &put, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

// ---- Drives ----

struct Drive {
  bool Exists = false;
  std::string Root;                  // host path of the root, "" for the host's "/"
  std::vector<std::string> Current;  // host names below the root
};

constexpr std::uint8_t kDriveCount = 26;
constexpr std::uint8_t kDriveZ = 25;
Drive DriveTable[kDriveCount];
std::uint8_t CurrentDrive = kDriveZ;

std::string JoinHostPath(const std::string& root, const std::vector<std::string>& components) {
  std::string path = root;
  for (const std::string& component : components) {
    path += '/';
    path += component;
  }
  if (path.empty()) path = "/";
  return path;
}

bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

// The components of a DOS path, split at separators that are characters of their own.
std::vector<std::string> SplitDosPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(path[i]);
    if (IsSjisLeadByte(byte) && i + 1 < path.size()) {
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

// ---- Exit, interrupt, console ----

void (*ExitFunction)() = nullptr;
bool ExitFunctionRan = false;
void (*InterruptHandler)() = nullptr;
volatile sig_atomic_t InterruptPending = 0;
// Counts the service calls, so that find first can tell whether anything happened since
// the previous one.
std::uint64_t ServiceCalls = 0;

constexpr std::size_t kOutputBufferSize = 64 * 1024;
char OutputBuffer[kOutputBufferSize];
std::size_t OutputUsed = 0;
int StdoutIsTerminal = -1;  // -1 until the first write asks
int StdinIsTerminal = -1;   // -1 until the first key asks
int PendingLeadByte = -1;   // a lead byte of a character split between two flushes

struct termios SavedTerminal;
volatile sig_atomic_t TerminalInKeyMode = 0;
bool RestoreHandlersInstalled = false;

std::string KeyQueue;  // bytes of a typed character still to be handed out as keys
bool AtExitRegistered = false;

void RestoreTerminal() {
  if (TerminalInKeyMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    TerminalInKeyMode = 0;
  }
}

void OnFatalSignal(int signal) {
  if (TerminalInKeyMode) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  TerminalInKeyMode = 0;
  // SA_RESETHAND has put the default action back; the raised signal ends the process once
  // this handler returns.
  raise(signal);
}

void OnInterruptSignal(int) { InterruptPending = 1; }

void InstallRestoreHandlers() {
  if (RestoreHandlersInstalled) return;
  RestoreHandlersInstalled = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGHUP, SIGTERM, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2}) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(signal, &action, nullptr);
  }
  if (InterruptHandler == nullptr) {
    struct sigaction old;
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(SIGINT, &action, nullptr);
  }
}

void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a broken standard output
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

bool IsSjisTrailByte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

bool IsShownControl(std::uint8_t byte) {
  return byte == '\r' || byte == '\n' || byte == '\b';
}

// What a terminal is shown for the buffer: control bytes as "?", and in a UTF-8 locale the
// Shift-JIS characters in UTF-8. A lead byte at the end waits for its trail byte, unless
// this is the last flush.
std::string TerminalForm(std::string_view bytes, bool final) {
  std::string shown;
  shown.reserve(bytes.size() * 2);
  std::string pending;
  if (PendingLeadByte >= 0) pending += static_cast<char>(PendingLeadByte);
  pending += bytes;
  PendingLeadByte = -1;
  const std::string_view text = pending;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      shown += IsShownControl(byte) ? static_cast<char>(byte) : '?';
      continue;
    }
    if (byte < 0x80) {
      shown += static_cast<char>(byte);
      continue;
    }
    std::size_t length = 1;
    if (IsSjisLeadByte(byte)) {
      if (i + 1 >= text.size()) {
        if (final) {
          shown += LocaleIsUtf8 ? '?' : static_cast<char>(byte);
        } else {
          PendingLeadByte = byte;
        }
        break;
      }
      if (IsSjisTrailByte(static_cast<std::uint8_t>(text[i + 1]))) length = 2;
    }
    if (!LocaleIsUtf8) {
      shown.append(text.substr(i, length));
    } else if (const std::optional<std::string> converted =
                   Convert(ToHostConverter, "UTF-8", "CP932", text.substr(i, length))) {
      shown += *converted;
    } else {
      shown += '?';
    }
    i += length - 1;
  }
  return shown;
}

void FlushOutput(bool final) {
  if (OutputUsed == 0 && !(final && PendingLeadByte >= 0)) return;
  if (StdoutIsTerminal < 0) StdoutIsTerminal = isatty(STDOUT_FILENO) ? 1 : 0;
  if (StdoutIsTerminal) {
    const std::string shown = TerminalForm(std::string_view(OutputBuffer, OutputUsed), final);
    WriteAll(shown.data(), shown.size());
  } else {
    WriteAll(OutputBuffer, OutputUsed);
  }
  OutputUsed = 0;
}

void AtProgramEnd() {
  if (!ExitFunctionRan) {
    ExitFunctionRan = true;
    if (ExitFunction != nullptr) ExitFunction();
  }
  RestoreTerminal();
  FlushOutput(true);
}

// ---- Attributes and times ----

constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrSystem = 0x04;
constexpr std::uint8_t kAttrVolume = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;
constexpr const char* kAttributeName = "user.DOSATTRIB";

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
    attributes = *stored & static_cast<std::uint8_t>(~(kAttrVolume | kAttrDirectory));
  } else {
    attributes = directory ? 0 : kAttrArchive;
  }
  if (directory) {
    attributes |= kAttrDirectory;  // a directory's read-only bit lives in the stored byte only
  } else {
    attributes &= static_cast<std::uint8_t>(~kAttrReadOnly);
    if ((info.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  }
  return attributes;
}

void ToFatStamp(time_t when, std::uint16_t& date, std::uint16_t& time) {
  struct tm local;
  if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
    date = (1 << 5) | 1;  // 1980-01-01 00:00:00, the earliest FAT stamp
    time = 0;
    return;
  }
  if (local.tm_year > 80 + 127) {
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

std::optional<struct timespec> FromFatStamp(std::uint16_t date, std::uint16_t time) {
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = 80 + (date >> 9);
  local.tm_mon = ((date >> 5) & 15) - 1;
  local.tm_mday = date & 31;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 63;
  local.tm_sec = (time & 31) * 2;
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return std::nullopt;
  struct timespec result;
  result.tv_sec = when;
  result.tv_nsec = 0;
  return result;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A stamp that DOS's set-date and set-time services would take.
bool IsValidFatStamp(std::uint16_t date, std::uint16_t time) {
  static constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = 1980 + (date >> 9);
  const int month = (date >> 5) & 15;
  const int day = date & 31;
  if (month < 1 || month > 12 || day < 1) return false;
  const int days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > days) return false;
  return (time >> 11) <= 23 && ((time >> 5) & 63) <= 59 && (time & 31) <= 29;
}

// A name the create operation takes: no wildcard, separator or forbidden byte ("." allowed),
// and not "." or "..".
bool IsCreatableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(name[i]);
    if (IsSjisLeadByte(byte) && i + 1 < name.size()) {
      ++i;  // the trail byte may be 0x5C and is no separator
      continue;
    }
    if (byte != '.' && IsBadNameChar(byte)) return false;
  }
  return true;
}

}  // namespace

// ---- Shared with the other sources of the layer ----

bool HostIsUtf8() { return LocaleIsUtf8; }

std::string HostToDos(std::string_view host) {
  if (!LocaleIsUtf8 || IsAscii(host)) return std::string(host);
  if (std::optional<std::string> converted = Convert(ToDosConverter, "CP932", "UTF-8", host)) return *converted;
  return std::string(host);
}

std::optional<std::string> DosToHost(std::string_view dos) {
  if (!LocaleIsUtf8 || IsAscii(dos)) return std::string(dos);
  return Convert(ToHostConverter, "UTF-8", "CP932", dos);
}

std::optional<HostPath> ResolveDosPath(std::string_view path, bool exactly) {
  HostPath result;
  const int named = DriveOfPath(path);
  result.Drive = named >= 0 ? static_cast<std::uint8_t>(named) : CurrentDrive;
  if (named >= 0) path.remove_prefix(2);
  const Drive& drive = DriveTable[result.Drive];
  if (!drive.Exists) return std::nullopt;
  if (path.empty() || !IsDosSeparator(path[0])) result.Components = drive.Current;
  for (const std::string& part : SplitDosPath(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!result.Components.empty()) result.Components.pop_back();  // never above the root
      continue;
    }
    if (exactly) {
      const std::optional<std::string> converted = DosToHost(part);
      result.Components.push_back(converted ? *converted : part);
    } else {
      result.Components.push_back(LookUpComponent(JoinHostPath(drive.Root, result.Components), part));
    }
  }
  result.Path = JoinHostPath(drive.Root, result.Components);
  return result;
}

void DeliverPendingInterrupt() {
  ++ServiceCalls;
  if (!InterruptPending) return;
  InterruptPending = 0;
  if (InterruptHandler != nullptr) InterruptHandler();
}

// ---- Program start and end ----

std::vector<std::string> DosStartup(int argc, char** argv) {
  FlushOutput(false);
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  if (utf8 != LocaleIsUtf8) {
    for (iconv_t* cd : {&ToDosConverter, &ToHostConverter}) {
      if (*cd != reinterpret_cast<iconv_t>(-1)) iconv_close(*cd);
      *cd = reinterpret_cast<iconv_t>(-1);
    }
  }
  LocaleIsUtf8 = utf8;
  StdoutIsTerminal = -1;
  StdinIsTerminal = -1;
  PendingLeadByte = -1;
  KeyQueue.clear();
  ExitFunctionRan = false;
  if (!AtExitRegistered) {
    AtExitRegistered = true;
    std::atexit(AtProgramEnd);
  }

  // The drive table: Z: is the host's root, A: to Y: what the environment maps.
  for (std::uint8_t d = 0; d < kDriveCount; ++d) DriveTable[d] = Drive();
  DriveTable[kDriveZ].Exists = true;
  char variable[] = "QXMCP_DRIVE_A";
  for (std::uint8_t d = 0; d < kDriveZ; ++d) {
    variable[sizeof variable - 2] = static_cast<char>('A' + d);
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    char* real = realpath(value, nullptr);
    if (real == nullptr) continue;
    struct stat info;
    if (stat(real, &info) == 0 && S_ISDIR(info.st_mode)) {
      DriveTable[d].Exists = true;
      DriveTable[d].Root = JoinHostPath("", SplitHostPath(real));
      if (DriveTable[d].Root == "/") DriveTable[d].Root.clear();
    }
    std::free(real);
  }

  std::vector<std::string> workingDirectory;
  if (char* cwd = getcwd(nullptr, 0)) {
    workingDirectory = SplitHostPath(cwd);
    std::free(cwd);
  }
  std::vector<std::string> rest;
  CurrentDrive = DriveOfHostPath(workingDirectory, rest);
  DriveTable[CurrentDrive].Current = rest;

  std::vector<std::string> words;
  words.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 1);
  // Word 0: the running executable, in DOS form, named with an extension.
  std::string self;
  {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
      self.assign(buffer, static_cast<std::size_t>(length));
    } else if (argc > 0 && argv[0] != nullptr) {
      self = argv[0];
      if (self.empty() || self[0] != '/') self = JoinHostPath("", workingDirectory) + "/" + self;
    }
  }
  std::vector<std::string> selfComponents = SplitHostPath(self);
  std::vector<std::string> selfRest;
  const std::uint8_t selfDrive = DriveOfHostPath(selfComponents, selfRest);
  std::string word0 = DosFormOf(selfDrive, selfRest);
  if (!selfRest.empty() && selfRest.back().find('.', 1) == std::string::npos) word0 += ".EXE";
  words.push_back(std::move(word0));
  for (int i = 1; i < argc; ++i) words.push_back(HostToDos(argv[i]));
  return words;
}

std::optional<std::string> DosGetEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return HostToDos(value);
}

void DosSetExitFunction(void (*function)()) { ExitFunction = function; }

void DosExit(std::uint8_t status) {
  if (!ExitFunctionRan) {
    ExitFunctionRan = true;  // an exit from inside the exit function ends at once
    if (ExitFunction != nullptr) ExitFunction();
  }
  RestoreTerminal();
  FlushOutput(true);
  _exit(status);
}

void DosSetInterruptHandler(void (*handler)()) {
  InterruptHandler = handler;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterruptSignal;
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns, and the signal is delivered
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void DosRaiseInterrupt() {
  InterruptPending = 0;
  if (InterruptHandler != nullptr) InterruptHandler();
  DosExit(254);
}

// ---- Console ----

void DosWriteOutput(std::string_view bytes) {
  DeliverPendingInterrupt();
  if (StdoutIsTerminal < 0) StdoutIsTerminal = isatty(STDOUT_FILENO) ? 1 : 0;
  while (!bytes.empty()) {
    if (OutputUsed == kOutputBufferSize) FlushOutput(false);
    const std::size_t room = std::min(bytes.size(), kOutputBufferSize - OutputUsed);
    std::memcpy(OutputBuffer + OutputUsed, bytes.data(), room);
    OutputUsed += room;
    bytes.remove_prefix(room);
  }
  // A terminal sees each line as it is finished; files and pipes get large writes.
  if (StdoutIsTerminal && std::memchr(OutputBuffer, '\n', OutputUsed) != nullptr) FlushOutput(false);
}

void DosFlushOutput() { FlushOutput(false); }

namespace {

// Puts the terminal (whose own settings are in SavedTerminal) into key mode: one key at a
// time, no echo, no line editing, and the signal keys off so that Ctrl-C arrives as a key.
void EnterKeyMode() {
  struct termios keys = SavedTerminal;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  keys.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) TerminalInKeyMode = 1;
}

// One byte from standard input: 1 read, 0 end of input or error. A signal that interrupts
// the wait is delivered before the wait goes on.
int ReadInputByte(std::uint8_t& byte) {
  for (;;) {
    // Wait with SIGINT let through only inside ppoll, so that a Ctrl-C arriving just before
    // the wait is not left pending while the read blocks.
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &previous);
    int waited = 1;
    if (!InterruptPending) {
      struct pollfd input = {STDIN_FILENO, POLLIN, 0};
      waited = ppoll(&input, 1, nullptr, &previous);
    }
    const int waitError = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    ssize_t got = -1;
    if (InterruptPending || (waited < 0 && waitError == EINTR)) {
      errno = EINTR;
    } else {
      got = read(STDIN_FILENO, &byte, 1);
    }
    if (got == 1) return 1;
    if (got < 0 && errno == EINTR) {
      const bool raw = TerminalInKeyMode;
      RestoreTerminal();
      DeliverPendingInterrupt();
      if (raw) EnterKeyMode();
      continue;
    }
    return 0;
  }
}

std::uint8_t ReadTerminalKey() {
  if (tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) {
    std::uint8_t byte;
    return ReadInputByte(byte) ? byte : 3;
  }
  InstallRestoreHandlers();
  EnterKeyMode();
  std::uint8_t byte = 3;
  if (!ReadInputByte(byte)) byte = 3;
  if (LocaleIsUtf8 && byte >= 0xC0) {
    // A UTF-8 character: gather its continuation bytes and hand it out as CP932 keys.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    std::string character(1, static_cast<char>(byte));
    std::string after;  // a byte that broke the character off is a key of its own
    while (character.size() < length) {
      std::uint8_t next;
      if (!ReadInputByte(next)) break;
      if ((next & 0xC0) != 0x80) {
        after = static_cast<char>(next);
        break;
      }
      character += static_cast<char>(next);
    }
    const std::optional<std::string> converted = Convert(ToDosConverter, "CP932", "UTF-8", character);
    KeyQueue = (converted && !converted->empty() ? *converted : std::string("?")) + after;
    byte = static_cast<std::uint8_t>(KeyQueue[0]);
    KeyQueue.erase(0, 1);
  }
  RestoreTerminal();
  return byte;
}

}  // namespace

std::uint8_t DosReadKey() {
  DeliverPendingInterrupt();
  if (!KeyQueue.empty()) {
    const auto key = static_cast<std::uint8_t>(KeyQueue[0]);
    KeyQueue.erase(0, 1);
    return key;
  }
  FlushOutput(false);
  if (StdinIsTerminal < 0) StdinIsTerminal = isatty(STDIN_FILENO) ? 1 : 0;
  if (StdinIsTerminal) return ReadTerminalKey();
  std::uint8_t byte;
  return ReadInputByte(byte) ? byte : 3;  // the end of input acts as Ctrl-C
}

// ---- Files ----

DosHandle DosOpenRead(std::string_view path) {
  DeliverPendingInterrupt();
  // The names as given are tried first, which spares the lookup of every component when they
  // exist exactly as written (the common case, and the one a run over many images repeats).
  int fd = -1;
  for (const bool exactly : {true, false}) {
    const std::optional<HostPath> host = ResolveDosPath(path, exactly);
    if (!host || host->Components.empty()) return kNoHandle;
    // Without waiting: a FIFO would otherwise hold the open until some writer came.
    fd = open(host->Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) break;
  }
  if (fd < 0) return kNoHandle;
  // Only files open, as under DOS: a directory, FIFO or device is no file to read.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return kNoHandle;
  }
  return fd;
}

DosHandle DosCreate(std::string_view name) {
  DeliverPendingInterrupt();
  if (!IsCreatableName(name)) return kNoHandle;
  const std::optional<HostPath> host = ResolveDosPath(name);
  if (!host || host->Components.empty()) return kNoHandle;
  struct stat info;
  if (fstatat(AT_FDCWD, host->Path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    // As DOS, an existing read-only file is not opened for writing (also for root).
    if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) return kNoHandle;
  }
  // O_NOFOLLOW: an existing link under the name makes the create fail, link and target
  // untouched. O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  const int fd = open(host->Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return kNoHandle;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return kNoHandle;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void DosClose(DosHandle handle) {
  ++ServiceCalls;
  if (handle > STDERR_FILENO) close(handle);
}

std::int32_t DosRead(DosHandle handle, std::span<std::uint8_t> buffer) {
  DeliverPendingInterrupt();
  const std::size_t size = std::min<std::size_t>(buffer.size(), INT32_MAX);
  for (;;) {
    const ssize_t got = read(handle, buffer.data(), size);
    if (got >= 0) return static_cast<std::int32_t>(got);
    if (errno != EINTR) return -1;
    DeliverPendingInterrupt();
  }
}

std::int32_t DosWrite(DosHandle handle, std::span<const std::uint8_t> bytes) {
  DeliverPendingInterrupt();
  std::size_t size = std::min<std::size_t>(bytes.size(), INT32_MAX);
  const std::uint8_t* data = bytes.data();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = write(handle, data + done, size - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      // A full disk shows as a short count, as DOS reports it; other errors as -1.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return done > 0 ? static_cast<std::int32_t>(done) : -1;
    }
    if (written == 0) break;
    done += static_cast<std::size_t>(written);
  }
  return static_cast<std::int32_t>(done);
}

std::optional<std::uint32_t> DosSeek(DosHandle handle, std::int64_t offset, DosSeekFrom from) {
  DeliverPendingInterrupt();
  // One lseek from the given origin; a position past 32 bits is a failed seek, as DOS has
  // none. A refused seek from the start or the current position leaves the position as it
  // was; from the end only a file of over 4 GiB can be refused, and no image is that long.
  if (from == DosSeekFrom::Start && (offset < 0 || offset > static_cast<std::int64_t>(UINT32_MAX))) return std::nullopt;
  const int whence = from == DosSeekFrom::Start ? SEEK_SET : from == DosSeekFrom::Current ? SEEK_CUR : SEEK_END;
  const off_t target = lseek(handle, static_cast<off_t>(offset), whence);
  if (target < 0) return std::nullopt;
  if (target > static_cast<off_t>(UINT32_MAX)) {
    if (from == DosSeekFrom::Current) lseek(handle, static_cast<off_t>(-offset), SEEK_CUR);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(target);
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
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host) return std::nullopt;
  struct stat info;
  if (fstatat(AT_FDCWD, host->Path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return AttributesOf(info, ReadStoredAttributes(host->Path, false));
}

bool DosSetAttributes(std::string_view path, std::uint8_t attributes) {
  DeliverPendingInterrupt();
  // DOS refuses the volume and directory bits in a set-attributes call.
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) return false;
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host || host->Components.empty()) return false;
  struct stat info;
  if (fstatat(AT_FDCWD, host->Path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(info.st_mode)) return false;  // never through a link
  if (!S_ISDIR(info.st_mode)) {
    // A directory keeps its write bits: DOS's read-only bit does not stop files being made in
    // a directory, and the extraction goes on writing into it.
    mode_t mode = info.st_mode & 07777;
    mode = (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (fchmodat(AT_FDCWD, host->Path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return false;
  }
  char text[8];
  const int length = std::snprintf(text, sizeof text, "0x%x", attributes);
  // Where the file system takes no extended attributes, hidden, system and archive are lost.
  lsetxattr(host->Path.c_str(), kAttributeName, text, static_cast<std::size_t>(length), 0);
  return true;
}

// ---- Find first and find next ----

namespace {

// The directory that the last find first read: its entries' host names with their DOS forms.
struct DirectoryListing {
  bool Valid = false;
  std::uint64_t Stamp = 0;     // ServiceCalls when it was last used
  std::string Directory;       // the DOS directory part of the pattern
  std::string HostDirectory;
  bool AtRoot = false;
  std::vector<std::pair<std::string, std::string>> Names;
};
DirectoryListing LastListing;

bool FindMatch(DosFindData& data) {
  while (data.SearchNext < data.SearchNames.size()) {
    const std::string& name = data.SearchNames[data.SearchNext++];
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

  // Searches that follow each other with no other service call between them (the image
  // search tries one extension after another) see the same directory: it is read once.
  const bool reuse = LastListing.Valid && LastListing.Stamp + 1 == ServiceCalls && LastListing.Directory == directory;
  if (!reuse) {
    LastListing.Valid = false;
    const std::optional<HostPath> host = ResolveDosPath(directory);
    if (!host) return false;
    DIR* dir = opendir(host->Path.c_str());
    if (dir == nullptr) return false;
    LastListing.Directory = std::string(directory);
    LastListing.HostDirectory = host->Path;
    LastListing.AtRoot = host->Components.empty();
    LastListing.Names.clear();
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      LastListing.Names.push_back({std::string(name), HostToDos(name)});
    }
    closedir(dir);
    LastListing.Valid = true;
  }
  LastListing.Stamp = ServiceCalls;

  data.SearchDirectory = LastListing.HostDirectory;
  for (const auto& [name, dosName] : LastListing.Names) {
    if (name == "." || name == "..") {
      // DOS shows these two in a directory search of any directory but a root.
      if (!(mask & kAttrDirectory) || LastListing.AtRoot) continue;
    }
    if (MatchDosWildcard(data.SearchPattern, dosName)) data.SearchNames.push_back(name);
  }
  std::sort(data.SearchNames.begin(), data.SearchNames.end());
  return FindMatch(data);
}

bool DosFindNext(DosFindData& data) {
  DeliverPendingInterrupt();
  return FindMatch(data);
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
  return mkdir(host->Path.c_str(), 0777) == 0;
}

bool DosChangeDirectory(std::string_view path) {
  DeliverPendingInterrupt();
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host) return false;
  // Entered without following a link at the last step, so a link named like the directory
  // to enter makes the change fail.
  const int fd = open(host->Path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool entered = true;
  if (host->Drive == CurrentDrive) entered = fchdir(fd) == 0;
  close(fd);
  if (entered) DriveTable[host->Drive].Current = host->Components;
  return entered;
}

bool DosSetDirectoryTime(std::string_view path, std::uint16_t date, std::uint16_t time) {
  DeliverPendingInterrupt();
  if (!IsValidFatStamp(date, time)) return false;
  const std::optional<HostPath> host = ResolveDosPath(path);
  if (!host) return false;
  const std::optional<struct timespec> when = FromFatStamp(date, time);
  if (!when) return false;
  const struct timespec times[2] = {*when, *when};
  return utimensat(AT_FDCWD, host->Path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<DosFreeSpace> DosGetFreeSpace(std::uint8_t drive) {
  DeliverPendingInterrupt();
  const std::uint8_t index = drive == 0 ? CurrentDrive : static_cast<std::uint8_t>(drive - 1);
  if (index >= kDriveCount || !DriveTable[index].Exists) return std::nullopt;
  const Drive& target = DriveTable[index];
  struct statvfs info;
  if (statvfs(JoinHostPath(target.Root, target.Current).c_str(), &info) != 0 &&
      statvfs(JoinHostPath(target.Root, {}).c_str(), &info) != 0) {
    return std::nullopt;
  }
  DosFreeSpace result;
  const unsigned long blockSize = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  result.AvailableClusters = static_cast<std::uint64_t>(info.f_bavail);
  result.BytesPerCluster = static_cast<std::uint32_t>(std::min<unsigned long>(blockSize, UINT32_MAX));
  return result;
}

// ---- Memory ----

std::uint32_t DosLargestFreeBlock() {
  constexpr std::uint32_t kConventionalMemory = 655360;
  const char* value = std::getenv("QXMCP_DOS_MEMORY");
  if (value == nullptr || *value < '0' || *value > '9') return kConventionalMemory;
  char* end = nullptr;
  errno = 0;
  const unsigned long long bytes = std::strtoull(value, &end, 10);
  if (errno != 0 || *end != '\0') return kConventionalMemory;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bytes);
}

std::uint8_t* DosAllocate(std::uint32_t size) {
  return static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
}

void DosFree(std::uint8_t* block) { std::free(block); }
