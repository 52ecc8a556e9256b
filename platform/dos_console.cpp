// The console of the DOS layer: the output buffer and the form standard output gets (in a
// UTF-8 locale Shift-JIS converted to UTF-8, on a terminal control bytes as "?"; in other
// locales a pipe or file gets the bytes as written), names from images and the host shown
// harmless on a terminal, the end of the program when standard output fails, and the key
// reader with the terminal's key mode, which is taken only in the foreground and undone
// before the program ends, also on a fatal signal. Owns the output buffer, the saved
// terminal settings and the queue of typed keys.

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/dos_keys.h"

int StdoutIsTerminal = -1;
int StdinIsTerminal = -1;
std::string PendingBytes;
std::string KeyQueue;
bool StdoutFailed = false;
bool RawOutput = false;

namespace {

constexpr std::size_t kOutputBufferSize = 64 * 1024;
char OutputBuffer[kOutputBufferSize];
std::size_t OutputUsed = 0;

struct termios SavedTerminal;
volatile sig_atomic_t TerminalInKeyMode = 0;


// Standard output's reader has gone. With SIGPIPE at its default action the write has ended
// the program already; when the parent left it ignored or blocked, the program ends the same
// way: by SIGPIPE, with its default action put back.
[[noreturn]] void EndAsBrokenPipe() {
  RemoveUnfinishedFiles();
  RestoreTerminal();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &brokenPipe, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the signal ends the process
}

// Writes every byte to standard output, going on after an interruption, a short write and
// a descriptor left non-blocking by the parent. Any other failure sets StdoutFailed, and
// nothing more is written.
void WriteAll(const char* data, std::size_t size) {
  while (size > 0 && !StdoutFailed) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    if (written < 0 && errno == EPIPE) EndAsBrokenPipe();
    if (written <= 0) {
      StdoutFailed = true;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

bool IsShownControl(std::uint8_t byte) {
  return byte == '\r' || byte == '\n' || byte == '\b';
}

bool IsControlByte(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// The CP932 text in UTF-8, appended to `out`: a byte pair with no UTF-8 form, a lead byte
// without its trail byte and a byte that is no character each become U+FFFD, and the text
// after it goes on. A lead byte at the end (or the start of a host character carried in its
// own bytes) waits in PendingBytes for the rest, unless this is the last flush.
void AppendUtf8(std::string_view text, bool final, std::string& out) {
  const std::size_t converted = AppendCp932AsUtf8(text, !final, out);
  PendingBytes.assign(text.substr(converted));
}

// The texts that a flush puts together: kept from one flush to the next, so that their room is
// had once, not once per buffer.
std::string ShownText;
std::string ConvertedText;

// What standard output gets for the buffer. A terminal is shown control bytes other than
// CR, LF and backspace as "?"; in a UTF-8 locale the text is converted to UTF-8 on a
// terminal, into a pipe and into a file alike. In any other locale a pipe or file gets the
// bytes exactly as written. Control bytes are never trail bytes, so replacing them first
// leaves every double-byte character whole.
const std::string& OutputForm(std::string_view bytes, bool terminal, bool final) {
  if (!terminal && PendingBytes.empty() && LocaleIsUtf8) {  // nothing to put before or replace
    ConvertedText.clear();
    AppendUtf8(bytes, final, ConvertedText);
    return ConvertedText;
  }
  std::string& text = ShownText;
  text.clear();
  text = PendingBytes;
  PendingBytes.clear();
  text += bytes;
  if (terminal) {
    for (char& c : text) {
      const auto byte = static_cast<std::uint8_t>(c);
      if (IsControlByte(byte) && !IsShownControl(byte)) c = '?';
    }
  }
  if (!LocaleIsUtf8) return text;
  ConvertedText.clear();
  AppendUtf8(text, final, ConvertedText);
  return ConvertedText;
}

}  // namespace

void RestoreTerminal() {
  if (TerminalInKeyMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    TerminalInKeyMode = 0;
  }
}

void FlushOutput(bool final) {
  if (StdoutFailed) {  // what could not be written is not written later either
    OutputUsed = 0;
    PendingBytes.clear();
    return;
  }
  if (OutputUsed == 0 && !(final && !PendingBytes.empty())) return;
  NoteOutputForKeys(std::string_view(OutputBuffer, OutputUsed));
  if (StdoutIsTerminal < 0) StdoutIsTerminal = isatty(STDOUT_FILENO) ? 1 : 0;
  const std::string_view bytes(OutputBuffer, OutputUsed);
  // Plain ASCII is the same in UTF-8: it goes out as it is, unconverted.
  const bool convert = LocaleIsUtf8 && (!PendingBytes.empty() || AsciiPrefixLength(bytes) < bytes.size());
  if (!RawOutput && (StdoutIsTerminal || convert)) {
    const std::string& shown = OutputForm(bytes, StdoutIsTerminal, final);
    WriteAll(shown.data(), shown.size());
  } else {
    WriteAll(OutputBuffer, OutputUsed);
  }
  OutputUsed = 0;
}

namespace {

// Writes out the buffer in the course of the run; a failed write ends the run there, so
// that nothing more is done for a listing no one can see.
void FlushOrEnd() {
  FlushOutput(false);
  if (StdoutFailed) EndAfterStdoutFailure();
}

}  // namespace

void DosWriteOutput(std::string_view bytes) {
  DeliverPendingInterrupt();
  if (StdoutIsTerminal < 0) StdoutIsTerminal = isatty(STDOUT_FILENO) ? 1 : 0;
  while (!bytes.empty()) {
    if (OutputUsed == kOutputBufferSize) FlushOrEnd();
    const std::size_t room = std::min(bytes.size(), kOutputBufferSize - OutputUsed);
    std::memcpy(OutputBuffer + OutputUsed, bytes.data(), room);
    OutputUsed += room;
    bytes.remove_prefix(room);
  }
  // A terminal sees each line as it is finished; files and pipes get large writes.
  if (StdoutIsTerminal && std::memchr(OutputBuffer, '\n', OutputUsed) != nullptr) FlushOrEnd();
}

void DosWriteName(std::string_view bytes) {
  if (StdoutIsTerminal < 0) StdoutIsTerminal = isatty(STDOUT_FILENO) ? 1 : 0;
  if (!StdoutIsTerminal) {
    DosWriteOutput(bytes);
    return;
  }
  // Control bytes are never the second byte of a Shift-JIS pair, so every character stays whole.
  std::string shown(bytes);
  for (char& c : shown) {
    if (IsControlByte(static_cast<std::uint8_t>(c))) c = '?';
  }
  DosWriteOutput(shown);
}

void DosFlushOutput() { FlushOrEnd(); }

bool DosWriteLongName(std::string_view utf8) {
  // A name with a CP932 form that reads back the same goes into the buffer as any name does;
  // in a UTF-8 locale it comes out as the UTF-8 it was.
  if (const std::optional<std::string> dos = ExactCp932Form(utf8)) {
    DosWriteName(*dos);
    return true;
  }
  if (!LocaleIsUtf8) return false;
  // The buffer holds CP932, converted as it goes out: what it holds goes first, and the
  // name, UTF-8 already, straight after it.
  DeliverPendingInterrupt();
  FlushOutput(true);
  if (StdoutFailed) EndAfterStdoutFailure();
  std::string shown(utf8);
  if (StdoutIsTerminal) {
    for (char& c : shown) {
      if (IsControlByte(static_cast<std::uint8_t>(c))) c = '?';
    }
  }
  WriteAll(shown.data(), shown.size());
  if (StdoutFailed) EndAfterStdoutFailure();
  return true;
}

void DosUseRawOutput() {
  FlushOrEnd();
  RawOutput = true;
}

namespace {

// Puts the terminal (whose own settings are in SavedTerminal) into key mode: one key at a
// time, no echo, no line editing, and the signal keys off so that Ctrl-C arrives as a key.
// Keys typed ahead are discarded, when asked, in the same step (TCSAFLUSH), so that a key
// typed once key mode is in force is never lost.
void EnterKeyMode(bool discardTypeAhead = false) {
  struct termios keys = SavedTerminal;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  keys.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, discardTypeAhead ? TCSAFLUSH : TCSANOW, &keys) == 0) TerminalInKeyMode = 1;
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

// Waits until the program's process group is the terminal's foreground group, so that key
// mode starts from the settings the terminal has for the program in front, not from those a
// shell keeps while it edits its own line. In the background the program stops as a read
// from the terminal stops it (SIGTTIN) and looks again once it is continued. False when the
// terminal cannot be had, where a read fails too: SIGTTIN ignored or blocked, or the process
// group orphaned.
bool WaitForForeground() {
  for (;;) {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    // Not the controlling terminal (no job control applies), or the program is in front.
    if (foreground < 0 || foreground == getpgrp()) return true;
    struct sigaction action;
    sigset_t blocked;
    if (sigaction(SIGTTIN, nullptr, &action) != 0 || sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0) return false;
    if (action.sa_handler == SIG_IGN || sigismember(&blocked, SIGTTIN)) return false;
    // A read of no bytes passes the terminal's job control as every read does: the kernel
    // stops the process group with SIGTTIN, restarts the read once it is continued, and
    // fails it with EIO for an orphaned group.
    char none;
    const ssize_t got = read(STDIN_FILENO, &none, 0);
    if (got < 0 && errno == EINTR) {
      DeliverPendingInterrupt();  // Ctrl-C sent to the stopped program ends it once continued
      continue;
    }
    if (got < 0) return false;
    // A host whose empty reads skip job control: the setting of key mode stops the program
    // instead (SIGTTOU), as before.
    if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return true;
  }
}

std::uint8_t ReadTerminalKey() {
  if (!WaitForForeground()) return 3;  // as the end of input
  if (tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) {
    std::uint8_t byte;
    return ReadInputByte(byte) ? byte : 3;
  }
  InstallEndingHandlers();
  EnterKeyMode(TakeTypeAheadDiscard());
  std::uint8_t byte = 3;
  byte = ReadInputByte(byte) ? TerminalKey(SavedTerminal, byte) : 3;  // the end of input as Ctrl-C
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
    const std::optional<std::string> converted = Utf8ToCp932(character);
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
  FlushOrEnd();
  if (StdinIsTerminal < 0) StdinIsTerminal = isatty(STDIN_FILENO) ? 1 : 0;
  if (StdinIsTerminal) return ReadTerminalKey();
  std::uint8_t byte;
  return ReadInputByte(byte) ? byte : 3;  // the end of input acts as Ctrl-C
}
