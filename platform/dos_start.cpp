// Program start and end of the DOS layer: startup (locale, console, drive table, command
// words), the environment, the one way every end of the program goes (the exit function, the
// report of a standard output that failed), the Ctrl-C handler with its delivery at the next
// service call, and memory. Owns the exit function, the program's end statuses and text, the
// interrupt handler with its pending flag, and the count of service calls.

#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "platform/dos_host.h"

void (*InterruptHandler)() = nullptr;
volatile sig_atomic_t InterruptPending = 0;
bool InterruptRunning = false;

namespace {

std::uint64_t ServiceCalls = 0;

void (*ExitFunction)() = nullptr;
bool ExitFunctionRan = false;
bool AtExitRegistered = false;

// The ends the program told the layer of at startup.
std::string WriteFailedText;
std::uint8_t WriteFailedStatus = 0;
std::uint8_t InterruptedStatus = 0;

void OnInterruptSignal(int) { InterruptPending = 1; }

// Writes the write-failure text on standard error, in the form standard output has (UTF-8 in
// a UTF-8 locale, else Shift-JIS), with CR LF.
void ReportStdoutFailure() {
  std::string text(DosMessageText(WriteFailedText.c_str()));
  if (LocaleIsUtf8) {
    std::string converted;
    AppendCp932AsUtf8(text, false, converted);
    text = converted;
  }
  text += "\r\n";
  WriteStandardError(text);
}

// What every end of the program does, by DosExit or by exit(): runs the exit function once,
// takes back what it left unfinished, restores the terminal and writes out standard output.
// When standard output could not be written, the failure is reported and its status
// returned: a listing that could not be written is not done, but an interrupted run stays
// interrupted. nullopt when standard output did not fail.
std::optional<std::uint8_t> FinishProgram(bool interrupted) {
  if (!ExitFunctionRan) {
    ExitFunctionRan = true;  // an exit from inside the exit function ends at once
    if (ExitFunction != nullptr) ExitFunction();
  }
  RemoveUnfinishedFiles();  // whatever the exit function left unfinished claims to be no file
  RestoreTerminal();
  FlushOutput(true);
  if (!StdoutFailed) return std::nullopt;
  ReportStdoutFailure();
  return interrupted ? InterruptedStatus : WriteFailedStatus;
}

void AtProgramEnd() {
  if (const std::optional<std::uint8_t> failed = FinishProgram(InterruptRunning)) _exit(*failed);
}

// The program's path from the name it was started by, when the host cannot say where the
// executable is: a name with a slash as the shell took it, one without looked up along PATH
// as the shell looked it up. Empty when it is not found, so that no option file is read
// (never one that happens to stand in the working directory).
std::string ProgramFromName(const std::string& name, const std::vector<std::string>& workingDirectory) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) {
    return name[0] == '/' ? name : JoinHostPath("", workingDirectory) + "/" + name;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty entry is the working directory, as the shell reads it.
    const std::string directory = entry.empty() ? std::string(".") : std::string(entry);
    {
      std::string candidate = directory + "/" + name;
      if (candidate[0] != '/') candidate = JoinHostPath("", workingDirectory) + "/" + candidate;
      struct stat info;
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// The locale's character set, and the zone, which is read here once: the conversions of
// stamps reuse it (localtime_r).
void TakeLocale() {
  setlocale(LC_CTYPE, "");
  tzset();
  const char* codeset = nl_langinfo(CODESET);
  LocaleIsUtf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The console and the ways of ending as at a fresh start, with the program's end statuses
// and text.
void ResetConsoleAndEnd(const DosEndings& endings) {
  StdoutIsTerminal = -1;
  StdinIsTerminal = -1;
  PendingBytes.clear();
  StdoutFailed = false;
  InterruptRunning = false;
  KeyQueue.clear();
  ExitFunctionRan = false;
  WriteFailedText = endings.WriteFailedText;
  WriteFailedStatus = endings.WriteFailedStatus;
  InterruptedStatus = endings.InterruptedStatus;
  if (!AtExitRegistered) {
    AtExitRegistered = true;
    std::atexit(AtProgramEnd);
  }
}

// The drive table: Z: is the host's root, A: to Y: what the environment maps.
void MapDrives() {
  ForgetLevelsLeft();
  ForgetDirectoryNames();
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
}

// The drive and directory the working directory stands in become the current ones; returns
// the working directory's host names.
std::vector<std::string> TakeWorkingDirectory() {
  std::vector<std::string> workingDirectory;
  if (char* cwd = getcwd(nullptr, 0)) {
    workingDirectory = SplitHostPath(cwd);
    std::free(cwd);
  }
  std::vector<std::string> rest;
  CurrentDrive = DriveOfHostPath(workingDirectory, rest);
  DriveTable[CurrentDrive].Current = rest;
  return workingDirectory;
}

// Word 0: the running executable in DOS form, named with an extension.
std::string ProgramWord(int argc, char** argv, const std::vector<std::string>& workingDirectory) {
  std::string self;
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    self.assign(buffer, static_cast<std::size_t>(length));
  } else if (argc > 0 && argv[0] != nullptr) {
    self = ProgramFromName(argv[0], workingDirectory);
  }
  std::vector<std::string> selfRest;
  const std::uint8_t selfDrive = DriveOfHostPath(SplitHostPath(self), selfRest);
  std::string word = DosFormOf(selfDrive, selfRest);
  if (!selfRest.empty() && selfRest.back().find('.', 1) == std::string::npos) word += ".EXE";
  return word;
}

}  // namespace

std::uint64_t DeliverPendingInterrupt() {
  CountServiceCall();
  if (InterruptPending) {
    InterruptPending = 0;
    if (InterruptHandler != nullptr) {
      InterruptRunning = true;
      InterruptHandler();
      InterruptRunning = false;
    }
  }
  return ServiceCalls;
}

void CountServiceCall() { ++ServiceCalls; }

// ---- Program start and end ----

std::vector<std::string> DosStartup(int argc, char** argv, const DosEndings& endings) {
  FlushOutput(false);
  TakeLocale();
  ResetConsoleAndEnd(endings);
  MapDrives();
  const std::vector<std::string> workingDirectory = TakeWorkingDirectory();
  std::vector<std::string> words;
  words.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 1);
  words.push_back(ProgramWord(argc, argv, workingDirectory));
  for (int i = 1; i < argc; ++i) words.push_back(HostToDos(argv[i]));
  return words;
}

std::optional<std::string> DosGetEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return HostToDos(value);
}

void DosSetExitFunction(void (*function)()) { ExitFunction = function; }

void DosExit(std::uint8_t status) { _exit(FinishProgram(status == InterruptedStatus).value_or(status)); }

void EndAfterStdoutFailure() { DosExit(InterruptRunning ? InterruptedStatus : WriteFailedStatus); }

namespace {

bool EndingHandlersInstalled = false;

// The signals that end the program by default, which the ending handler takes over.
constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE};

// Set while an output file is made and entered in the table; an ending signal that comes
// meanwhile is kept in HeldSignal and ends the program once the file is in the table.
volatile sig_atomic_t HoldingEndingSignals = 0;
volatile sig_atomic_t HeldSignal = 0;

void EndBySignal(int signal) {
  RemoveUnfinishedFiles();
  RestoreTerminal();
  // SA_RESETHAND has put the default action back; the raised signal ends the process once
  // the handler returns (at once, outside it).
  raise(signal);
}

void OnEndingSignal(int signal) {
  if (HoldingEndingSignals != 0) {
    HeldSignal = signal;
    return;
  }
  EndBySignal(signal);
}

}  // namespace

void InstallEndingHandlers() {
  if (EndingHandlersInstalled) return;
  EndingHandlersInstalled = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnEndingSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndingSignals) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
  // Without a Ctrl-C handler of the program's (a question asked before one is set), SIGINT
  // ends it the same way.
  if (InterruptHandler == nullptr) {
    struct sigaction old;
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(SIGINT, &action, nullptr);
  }
}

void HoldEndingSignals() {
  HoldingEndingSignals = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void ReleaseEndingSignals() {
  // What was entered in the table is there before a signal can look at it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  HoldingEndingSignals = 0;
  const int signal = HeldSignal;
  if (signal != 0) EndBySignal(signal);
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
  InterruptRunning = true;
  if (InterruptHandler != nullptr) InterruptHandler();
  DosExit(InterruptedStatus);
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
