// The console and the ways of ending: output bytes, keys from a pipe and from a terminal
// (through a pseudo-terminal), the interrupt signal delivered at service calls, the exit
// function, and the terminal restored after every way of ending.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform_test_support.h"

namespace {

void StartWithLocale(const char* locale) {
  setenv("LC_ALL", locale, 1);
  ClearDriveVariables();
  char name[] = "qxmcp";
  char* argv[] = {name, nullptr};
  DosStartup(1, argv, kProgramEndings);
}

void StartPlain() { StartWithLocale("C"); }

void PrintKey(std::uint8_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "[%u]", key);
  DosWriteOutput(text);
}

// Names from images and host names too: a pipe gets their control bytes as they are.
TEST(DosConsole, PipesGetEveryByteUnchanged) {
  const std::string bytes = std::string("\x95\x5c\x1b[2J\t\x7f\x01\r\n", 11) + std::string(1, '\0') + "\x82";
  const ChildResult child = RunChild([&] {
    StartPlain();
    DosWriteOutput(bytes);
    DosWriteName(bytes);
    DosExit(0);
  });
  EXPECT_EQ(child.Status, 0);
  EXPECT_EQ(child.Output, bytes + bytes);
}

// In a UTF-8 locale a pipe gets every CP932 character in UTF-8, and each thing that does not
// convert as U+FFFD with the text after it unharmed; control bytes and line ends pass as they are.
TEST(DosConsole, AUtf8LocaleConvertsPipedOutputAndReplacesWhatDoesNotConvert) {
  struct Case {
    const char* name;
    std::string written;
    std::string piped;
  };
  const std::string fffd = "\xef\xbf\xbd";
  const Case cases[] = {
      {"kanji, trail byte 0x5C, half-width kana, ASCII", "\x95\x5c|\xb1|\\~A", "\xe8\xa1\xa8|\xef\xbd\xb1|\\~A"},
      {"control bytes and line ends unchanged", std::string("\x1b[2J\t\x7f\x01\x08\r\n\0.", 12),
       std::string("\x1b[2J\t\x7f\x01\x08\r\n\0.", 12)},
      {"a pair with no UTF-8 form is one replacement", "A\xef\x40" "B\x85\x40" "C", "A" + fffd + "B" + fffd + "C"},
      {"a lead byte before a byte that is no trail byte", "\x82 x\x82\r\n\x95\x5c", fffd + " x" + fffd + "\r\n\xe8\xa1\xa8"},
      {"bytes that are no character", "\x80\xa0\xfd\xfe\xff.", fffd + fffd + fffd + fffd + fffd + "."},
      {"a lead byte at the very end", "end\x95", "end" + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult child = RunChild([&] {
      StartWithLocale("C.UTF-8");
      DosWriteOutput(c.written);
      DosExit(0);
    });
    EXPECT_EQ(child.Status, 0);
    EXPECT_EQ(child.Output, c.piped);
  }
}

// The buffer goes out in pieces of 64 KiB: a character split between two pieces, written in
// two calls or in one, still arrives whole.
TEST(DosConsole, ACharacterSplitBetweenTwoFlushesArrivesWhole) {
  const std::string head(64 * 1024 - 1, 'a');
  const ChildResult child = RunChild([&] {
    StartWithLocale("C.UTF-8");
    DosWriteOutput(head + "\x93");
    DosWriteOutput("\xfa");
    DosWriteOutput(head + "\x95\x5c\r\n");
    DosExit(0);
  });
  EXPECT_TRUE(child.Output == head + "\xe6\x97\xa5" + head + "\xe8\xa1\xa8\r\n")
      << "output of " << child.Output.size() << " bytes differs";
}

TEST(DosConsole, LargeOutputArrivesWholeAndInOrder) {
  std::string expected;
  for (int i = 0; i < 50000; ++i) expected += "line " + std::to_string(i) + "\r\n";
  const ChildResult child = RunChild([&] {
    StartPlain();
    for (int i = 0; i < 50000; ++i) DosWriteOutput("line " + std::to_string(i) + "\r\n");
    DosExit(0);
  });
  EXPECT_EQ(child.Status, 0);
  EXPECT_TRUE(child.Output == expected) << "output of " << child.Output.size() << " bytes differs";
}

TEST(DosConsole, OutputIsHeldBackUntilFlushed) {
  const ChildResult child = RunChild([] {
    StartPlain();
    DosWriteOutput("held");
    if (write(STDOUT_FILENO, "|", 1) != 1) {}
    DosWriteOutput(" flushed");
    DosFlushOutput();
    if (write(STDOUT_FILENO, "|", 1) != 1) {}
    DosExit(0);
  });
  EXPECT_EQ(child.Output, "|held flushed|");
}

TEST(DosConsole, KeysFromAPipeAreBytesAndTheEndOfInputIsCtrlC) {
  const ChildResult child = RunChild(
      [] {
        StartPlain();
        for (int i = 0; i < 6; ++i) PrintKey(DosReadKey());
        DosExit(0);
      },
      std::string("y\r\x95\x5c", 4));
  EXPECT_EQ(child.Output, "[121][13][149][92][3][3]");
}

TEST(DosConsole, OutputIsFlushedBeforeAKeyIsRead) {
  // The parent answers only after it has seen the question.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = StartChild(
      [] {
        StartPlain();
        DosWriteOutput("Overwrite? ");
        PrintKey(DosReadKey());
        DosExit(0);
      },
      in[0], out[1], -1, {in[1], out[0]});
  close(in[0]);
  close(out[1]);
  std::string seen;
  char buffer[64];
  while (seen.find("? ") == std::string::npos) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(seen, "Overwrite? ");
  ASSERT_EQ(write(in[1], "n", 1), 1);
  close(in[1]);
  seen += ReadToEnd(out[0]);
  WaitForChild(pid);
  EXPECT_EQ(seen, "Overwrite? [110]");
}

TEST(DosExitTest, RunsTheExitFunctionOnceThenFlushesAndExitsWithTheStatus) {
  const ChildResult child = RunChild([] {
    StartPlain();
    DosSetExitFunction([] {
      DosWriteOutput("(exit function)");
      DosExit(9);  // an exit inside the exit function ends at once
    });
    DosWriteOutput("before ");
    DosExit(3);
  });
  EXPECT_EQ(child.Status, 9);
  EXPECT_EQ(child.Output, "before (exit function)");
}

TEST(DosExitTest, ANormalEndRunsTheExitFunctionAndFlushes) {
  const ChildResult child = RunChild([] {
    StartPlain();
    DosSetExitFunction([] { DosWriteOutput("(restored)"); });
    DosWriteOutput("work ");
  });
  EXPECT_EQ(child.Status, 0);
  EXPECT_EQ(child.Output, "work (restored)");
}

TEST(DosExitTest, StatusIsEightBits) {
  const ChildResult child = RunChild([] {
    StartPlain();
    DosExit(254);
  });
  EXPECT_EQ(child.Status, 254);
}

void OnInterruptForTest() {
  DosWriteOutput("\r\n(interrupt)");
  DosExit(254);
}

// ---- Standard output that cannot be written ----

struct FullDeviceResult {
  int Status = -1;
  std::string Errors;  // every byte written to standard error
};

// Runs `body` in a child whose standard output is /dev/full, where every write fails with
// ENOSPC, and whose standard error is captured. A body that returns ends through exit().
FullDeviceResult RunIntoFullDevice(const char* locale, const std::function<void()>& body) {
  FullDeviceResult result;
  int errors[2];
  if (pipe(errors) != 0) return result;
  const int full = open("/dev/full", O_WRONLY);
  const pid_t pid = StartChild(
      [&] {
        StartWithLocale(locale);
        body();
      },
      -1, full, errors[1], {errors[0]});
  close(full);
  close(errors[1]);
  result.Errors = ReadToEnd(errors[0]);
  result.Status = WaitForChild(pid);
  return result;
}

// Written to standard error by a body that goes on past the point where the run must end.
void NoteWentOn() {
  if (write(STDERR_FILENO, "(went on)", 9) != 9) {}
}

// A failed write ends the run with status 7 and message (7) on standard error, wherever it
// is found: while the run goes on (then nothing after it runs) or at the final flush (then the
// status given is replaced), except that an interrupted run keeps its 254.
TEST(DosStdoutFailure, EndsWithStatus7AndMessage7) {
  const std::string message = "\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xaa\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1.(7)\r\n";
  struct Case {
    const char* name;
    const char* locale;
    void (*body)();
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {"the final flush of an end with 0", "C", [] { DosWriteOutput("listing"); DosExit(0); }, 7, message},
      {"the final flush of an end with 9", "C", [] { DosWriteOutput("listing"); DosExit(9); }, 7, message},
      {"an end through exit()", "C", [] { DosWriteOutput("listing"); }, 7, message},
      {"a full buffer while the run goes on", "C",
       [] {
         DosWriteOutput(std::string(64 * 1024 + 1, 'x'));
         NoteWentOn();
         DosExit(0);
       },
       7, message},
      {"the flush before a key", "C",
       [] {
         DosWriteOutput("question? ");
         DosReadKey();
         NoteWentOn();
         DosExit(0);
       },
       7, message},
      {"an explicit flush", "C",
       [] {
         DosWriteOutput("listing");
         DosFlushOutput();
         NoteWentOn();
         DosExit(0);
       },
       7, message},
      {"an interrupted run keeps 254", "C",
       [] {
         DosSetInterruptHandler(OnInterruptForTest);
         DosWriteOutput("listing");
         raise(SIGINT);
         DosWriteOutput("never");
         NoteWentOn();
       },
       254, message},
      {"a UTF-8 locale gets the message in UTF-8", "C.UTF-8", [] { DosWriteOutput("listing"); DosExit(0); }, 7,
       "\xe6\x9b\xb8\xe3\x81\x8d\xe8\xbe\xbc\xe3\x81\xbf\xe3\x81\x8c\xe5\x87\xba\xe6\x9d\xa5"
       "\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93.(7)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FullDeviceResult child = RunIntoFullDevice(c.locale, c.body);
    EXPECT_EQ(child.Status, c.status);
    EXPECT_EQ(child.Errors, c.errors);
  }
}

TEST(DosStdoutFailure, TheExitFunctionRunsOnceAndNothingIsWrittenAfterTheFailure) {
  const FullDeviceResult child = RunIntoFullDevice("C", [] {
    DosSetExitFunction([] {
      NoteWentOn();  // once, on the way out
      DosWriteOutput("(exit function)");
    });
    DosWriteOutput(std::string(64 * 1024 + 1, 'x'));
  });
  EXPECT_EQ(child.Status, 7);
  EXPECT_EQ(child.Errors,
            "(went on)\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xaa\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1.(7)\r\n");
}

// The layer ends a failed run with what the program told it at startup, not with numbers
// of its own: here 42 with "(told)", and 200 as the interrupted status that a failure keeps.
TEST(DosStdoutFailure, EndsWithTheTextAndStatusesTheProgramGave) {
  struct Case {
    const char* name;
    void (*body)();
    int status;
  };
  const Case cases[] = {
      {"an end with 0 takes the write-failure status", [] { DosExit(0); }, 42},
      {"254 is no interrupted status of this program", [] { DosExit(254); }, 42},
      {"the interrupted status given is kept", [] { DosExit(200); }, 200},
      {"an end through exit()", [] {}, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FullDeviceResult child = RunIntoFullDevice("C", [&c] {
      char name[] = "qxmcp";
      char* argv[] = {name, nullptr};
      DosStartup(1, argv, {"(told)", 42, 200});
      DosWriteOutput("listing");
      c.body();
    });
    EXPECT_EQ(child.Status, c.status);
    EXPECT_EQ(child.Errors, "(told)\r\n");
  }
}

TEST(DosInterrupt, ASignalIsDeliveredAtTheNextServiceCall) {
  const ChildResult child = RunChild([] {
    StartPlain();
    DosSetExitFunction([] { DosWriteOutput("(restored)"); });
    DosSetInterruptHandler(OnInterruptForTest);
    DosWriteOutput("working");
    raise(SIGINT);  // only sets the flag: nothing happens in the signal handler itself
    DosWriteOutput(" still in ordinary context");
    DosExit(0);
  });
  EXPECT_EQ(child.Status, 254);
  EXPECT_EQ(child.Output, "working\r\n(interrupt)(restored)");
}

TEST(DosInterrupt, ServicesOtherThanOutputDeliverItToo) {
  struct Case {
    const char* name;
    void (*call)();
  };
  const Case cases[] = {
      {"read key", [] { DosReadKey(); }},
      {"find first", [] { DosFindData data; DosFindFirst("*.*", 0x23, data); }},
      {"create", [] { DosCreate("NEVER.TXT"); }},
      {"read", [] { std::uint8_t b[1]; DosRead(STDIN_FILENO, b); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult child = RunChild([&] {
      StartPlain();
      if (chdir("/tmp") != 0) {}
      DosSetInterruptHandler(OnInterruptForTest);
      raise(SIGINT);
      c.call();
      DosExit(0);
    }, "k");
    EXPECT_EQ(child.Status, 254);
    EXPECT_EQ(child.Output, "\r\n(interrupt)");
  }
}

TEST(DosInterrupt, AWaitingKeyReadIsInterrupted) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = StartChild(
      [] {
        StartPlain();
        DosSetInterruptHandler(OnInterruptForTest);
        DosWriteOutput("waiting");
        PrintKey(DosReadKey());  // no key ever comes; the input stays open
        DosExit(0);
      },
      in[0], out[1], -1, {in[1], out[0]});
  close(in[0]);
  close(out[1]);
  std::string seen;
  char buffer[64];
  const ssize_t got = read(out[0], buffer, sizeof buffer);
  if (got > 0) seen.append(buffer, static_cast<std::size_t>(got));
  kill(pid, SIGINT);
  seen += ReadToEnd(out[0]);
  const int status = WaitForChild(pid);  // 128 + a signal, were the child killed
  close(in[1]);
  EXPECT_EQ(status, 254);
  EXPECT_EQ(seen, "waiting\r\n(interrupt)");
}

TEST(DosInterrupt, RaisingCallsTheHandlerOrEndsWith254) {
  const ChildResult withHandler = RunChild([] {
    StartPlain();
    DosSetInterruptHandler(OnInterruptForTest);
    DosRaiseInterrupt();
  });
  EXPECT_EQ(withHandler.Status, 254);
  EXPECT_EQ(withHandler.Output, "\r\n(interrupt)");
  const ChildResult without = RunChild([] {
    StartPlain();
    DosSetExitFunction([] { DosWriteOutput("(restored)"); });
    DosRaiseInterrupt();
  });
  EXPECT_EQ(without.Status, 254);
  EXPECT_EQ(without.Output, "(restored)");
}

// ---- On a terminal ----

struct Terminal {
  int Master = -1;
  int Slave = -1;  // held by the test, so the terminal's settings outlive the child
  pid_t Child = -1;
};

// Runs `body` on the slave side of a new pseudo-terminal as its standard input and output,
// with the output not post-processed, so that the master reads the bytes as written.
Terminal StartOnTerminal(const char* locale, const std::function<void()>& body) {
  Terminal terminal;
  if (openpty(&terminal.Master, &terminal.Slave, nullptr, nullptr, nullptr) != 0) return terminal;
  struct termios settings;
  tcgetattr(terminal.Slave, &settings);
  settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
  tcsetattr(terminal.Slave, TCSANOW, &settings);
  terminal.Child = StartChild(
      [&] {
        setsid();
        ioctl(STDIN_FILENO, TIOCSCTTY, 0);
        setenv("LC_ALL", locale, 1);
        ClearDriveVariables();
        char name[] = "qxmcp";
        char* argv[] = {name, nullptr};
        DosStartup(1, argv, kProgramEndings);
        body();
        DosExit(0);
      },
      terminal.Slave, terminal.Slave, -1, {terminal.Master});
  return terminal;
}

// Reads what the child shows until `marker` appears (or the child is gone).
std::string ReadUntil(int master, std::string_view marker) {
  std::string seen;
  char buffer[256];
  while (seen.find(marker) == std::string::npos) {
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 120000) <= 0) break;  // a hang guard, generous for loaded machines
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

// Waits until the child has put the terminal into key mode (no line editing).
bool WaitForKeyMode(const Terminal& terminal) {
  for (int i = 0; i < 24000; ++i) {  // up to two minutes: a guard against a hang, not slowness
    struct termios settings;
    if (tcgetattr(terminal.Slave, &settings) == 0 && !(settings.c_lflag & ICANON)) return true;
    usleep(5000);
  }
  return false;
}

bool TerminalRestored(const Terminal& terminal) {
  struct termios settings;
  return tcgetattr(terminal.Slave, &settings) == 0 && (settings.c_lflag & ICANON) && (settings.c_lflag & ECHO) &&
         (settings.c_lflag & ISIG);
}

int Finish(Terminal& terminal) { return WaitForChild(terminal.Child); }

void Close(Terminal& terminal) {
  close(terminal.Master);
  close(terminal.Slave);
}

// The child's own view of its terminal: "(lines)" with line editing, echo and the signal
// keys, as it was; "(keys)" otherwise.
void PrintTerminalMode() {
  struct termios settings;
  const bool lines = tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ICANON) &&
                     (settings.c_lflag & ECHO) && (settings.c_lflag & ISIG);
  DosWriteOutput(lines ? "(lines)" : "(keys)");
}

// Key mode lasts only while a key is awaited: before and after each question the terminal
// has its own settings.
TEST(DosTerminal, ReadsOneKeyWithoutEchoAndRestoresTheTerminalAtExit) {
  Terminal terminal = StartOnTerminal("C", [] {
    PrintTerminalMode();
    DosWriteOutput("ask>");
    PrintKey(DosReadKey());
    PrintTerminalMode();
    DosWriteOutput("ask>");
    PrintKey(DosReadKey());
    PrintTerminalMode();
    DosExit(7);
  });
  ASSERT_GE(terminal.Master, 0);
  EXPECT_EQ(ReadUntil(terminal.Master, "ask>"), "(lines)ask>");
  ASSERT_TRUE(WaitForKeyMode(terminal));
  ASSERT_EQ(write(terminal.Master, "y", 1), 1);  // one key, no Enter
  EXPECT_EQ(ReadUntil(terminal.Master, "ask>"), "[121](lines)ask>");  // no echo of "y"
  ASSERT_TRUE(WaitForKeyMode(terminal));
  ASSERT_EQ(write(terminal.Master, "\x03", 1), 1);  // Ctrl-C arrives as a key, not a signal
  EXPECT_EQ(ReadUntil(terminal.Master, ")"), "[3](lines)");
  EXPECT_EQ(Finish(terminal), 7);
  EXPECT_TRUE(TerminalRestored(terminal));
  Close(terminal);
}

TEST(DosTerminal, AUtf8CharacterArrivesAsItsCp932BytesOneKeyEach) {
  Terminal terminal = StartOnTerminal("C.UTF-8", [] {
    DosWriteOutput("ask>");
    PrintKey(DosReadKey());
    PrintKey(DosReadKey());
    DosWriteOutput("ask>");
    PrintKey(DosReadKey());
    PrintKey(DosReadKey());
    DosWriteOutput("ask>");
    PrintKey(DosReadKey());
  });
  ASSERT_GE(terminal.Master, 0);
  ReadUntil(terminal.Master, "ask>");
  ASSERT_TRUE(WaitForKeyMode(terminal));
  ASSERT_EQ(write(terminal.Master, "\xe8\xa1\xa8", 3), 3);  // 表
  EXPECT_EQ(ReadUntil(terminal.Master, "ask>"), "[149][92]ask>");
  ASSERT_TRUE(WaitForKeyMode(terminal));
  ASSERT_EQ(write(terminal.Master, "\xe8y", 2), 2);  // a broken character, then a key
  EXPECT_EQ(ReadUntil(terminal.Master, "ask>"), "[63][121]ask>");
  ASSERT_TRUE(WaitForKeyMode(terminal));
  ASSERT_EQ(write(terminal.Master, "\r", 1), 1);
  EXPECT_EQ(ReadUntil(terminal.Master, "]"), "[13]");  // Enter is CR, as DOS gives it
  EXPECT_EQ(Finish(terminal), 0);
  EXPECT_TRUE(TerminalRestored(terminal));
  Close(terminal);
}

TEST(DosTerminal, ASignalWhileWaitingForAKeyRestoresTheTerminal) {
  Terminal terminal = StartOnTerminal("C", [] {
    DosWriteOutput("ask>");
    PrintKey(DosReadKey());
  });
  ASSERT_GE(terminal.Master, 0);
  ReadUntil(terminal.Master, "ask>");
  ASSERT_TRUE(WaitForKeyMode(terminal));
  kill(terminal.Child, SIGTERM);
  EXPECT_EQ(Finish(terminal), 128 + SIGTERM);
  EXPECT_TRUE(TerminalRestored(terminal));
  Close(terminal);
}

TEST(DosTerminal, AnInterruptWhileWaitingRestoresTheTerminalBeforeTheHandler) {
  Terminal terminal = StartOnTerminal("C", [] {
    DosSetInterruptHandler(OnInterruptForTest);
    DosWriteOutput("ask>");
    PrintKey(DosReadKey());
  });
  ASSERT_GE(terminal.Master, 0);
  ReadUntil(terminal.Master, "ask>");
  ASSERT_TRUE(WaitForKeyMode(terminal));
  kill(terminal.Child, SIGINT);
  EXPECT_EQ(ReadUntil(terminal.Master, "(interrupt)"), "\r\n(interrupt)");
  EXPECT_EQ(Finish(terminal), 254);
  EXPECT_TRUE(TerminalRestored(terminal));
  Close(terminal);
}

TEST(DosTerminal, ShowsCp932AsUtf8AndControlBytesAsQuestionMarks) {
  Terminal terminal = StartOnTerminal("C.UTF-8", [] {
    DosWriteOutput("\x95\x5c\x1b[2J\t\x7f\x08\x01|\xb1|");
    DosWriteOutput("\x93");  // a character split between two writes
    DosWriteOutput("\xfa\r\n");
    DosWriteOutput("\xef\x40|\x82\r\n");  // no UTF-8 form, a lead byte alone
    DosWriteName("\x95\x5c\r\n\x08\x82\r|");  // a name: no control byte passes, and a
                                           // lead byte before one is a character of its own
    DosWriteOutput("\r\nend>\x95");
  });
  ASSERT_GE(terminal.Master, 0);
  EXPECT_EQ(ReadUntil(terminal.Master, "end>\xef\xbf\xbd"),
            "\xe8\xa1\xa8?[2J??\x08?|\xef\xbd\xb1|\xe6\x97\xa5\r\n\xef\xbf\xbd|\xef\xbf\xbd\r\n"
            "\xe8\xa1\xa8???\xef\xbf\xbd?|\r\nend>\xef\xbf\xbd");
  EXPECT_EQ(Finish(terminal), 0);
  Close(terminal);
}

TEST(DosTerminal, OutsideUtf8OnlyControlBytesChange) {
  Terminal terminal = StartOnTerminal("C", [] {
    DosWriteOutput("\x95\x5c\x1b[2J\t\x7f\x08\r\n");
    DosWriteName(std::string("EVIL\rGOD\x95\x5c\n\x08\x1b\x7f\0.", 16));
    DosWriteOutput("\r\nend>");
  });
  ASSERT_GE(terminal.Master, 0);
  EXPECT_EQ(ReadUntil(terminal.Master, "end>"), "\x95\x5c?[2J??\x08\r\nEVIL?GOD\x95\x5c?????.\r\nend>");
  EXPECT_EQ(Finish(terminal), 0);
  Close(terminal);
}

}  // namespace
