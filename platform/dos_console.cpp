// The console of the DOS layer: the output buffer and the form a terminal is shown (control
// bytes as "?", Shift-JIS in UTF-8 in a UTF-8 locale), and the key reader with the
// terminal's key mode, which is undone before the program ends, also on a fatal signal.
// Owns the output buffer, the saved terminal settings and the queue of typed keys.

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

int StdoutIsTerminal = -1;  // -1 until the first write asks
int StdinIsTerminal = -1;   // -1 until the first key asks
int PendingLeadByte = -1;   // a lead byte of a character split between two flushes
std::string KeyQueue;       // bytes of a typed character still to be handed out as keys

namespace {

constexpr std::size_t kOutputBufferSize = 64 * 1024;
char OutputBuffer[kOutputBufferSize];
std::size_t OutputUsed = 0;

struct termios SavedTerminal;
volatile sig_atomic_t TerminalInKeyMode = 0;
bool RestoreHandlersInstalled = false;

void OnFatalSignal(int signal) {
  if (TerminalInKeyMode) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  TerminalInKeyMode = 0;
  // SA_RESETHAND has put the default action back; the raised signal ends the process once
  // this handler returns.
  raise(signal);
}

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

}  // namespace

void RestoreTerminal() {
  if (TerminalInKeyMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    TerminalInKeyMode = 0;
  }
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
