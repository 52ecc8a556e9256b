// What work through a library of the host that opens files by name and that may fail badly
// on a damaged file needs: a name for a private copy of a file already open, memory shared
// with a child process, and the child that does the work apart.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos.h"

namespace {

std::span<std::uint8_t> Shared;

// The child of the last run that reported its work done: it is ending on its own (its
// memory going back to the system), and is waited for at the next run or by the system when
// this process ends.
pid_t Ending = -1;

// Copies the file from `at` on into the copy through a buffer. False when it cannot be read
// or written.
bool CopyThroughBuffer(DosHandle handle, int copy, off_t at) {
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = pread(handle, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(copy, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    at += got;
  }
}

// The system's filter of system calls: a program of BPF statements over the call's number and
// arguments.
constexpr sock_filter Statement(std::uint16_t code, std::uint32_t k) { return {code, 0, 0, k}; }
constexpr sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
  return {code, yes, no, k};
}
constexpr std::uint16_t kLoad = BPF_LD | BPF_W | BPF_ABS;
constexpr std::uint16_t kIfEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr std::uint16_t kAnd = BPF_ALU | BPF_AND | BPF_K;
constexpr std::uint16_t kReturn = BPF_RET | BPF_K;
constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | EACCES;
// The low half of an argument (flags are 32 bits).
constexpr std::uint32_t Argument(std::uint32_t n) { return offsetof(seccomp_data, args) + 8 * n; }

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;  // no filter: the caller copies the file instead
#endif

// Refuses every open that could write to or cut a file that exists: an open for writing, or
// with O_TRUNC, that does not make a new file of its own (O_CREAT with O_EXCL); and truncate
// and creat. Calls of another architecture, and the newer openat2, whose flags lie in memory,
// are refused outright. False when the host has no such filter.
bool ForbidWrites() {
  constexpr std::uint32_t kWrites = O_ACCMODE | O_TRUNC;
  constexpr std::uint32_t kNewFile = O_CREAT | O_EXCL;
#if defined(SYS_open)
  constexpr std::uint32_t kOpen = SYS_open;
#else
  constexpr std::uint32_t kOpen = SYS_openat;
#endif
#if defined(SYS_creat)
  constexpr std::uint32_t kCreat = SYS_creat;
#else
  constexpr std::uint32_t kCreat = SYS_openat2;
#endif
  if (kArch == 0) return false;
  // Jumps count the statements they pass over.
  std::array<sock_filter, 18> program = {{
      Statement(kLoad, offsetof(seccomp_data, arch)),  // 0
      Jump(kIfEqual, kArch, 1, 0),
      Statement(kReturn, kRefuse),
      Statement(kLoad, offsetof(seccomp_data, nr)),  // 3
      Jump(kIfEqual, SYS_openat2, 11, 0),            // to 16
      Jump(kIfEqual, kCreat, 10, 0),                 // to 16
      Jump(kIfEqual, SYS_truncate, 9, 0),            // to 16
      Jump(kIfEqual, SYS_openat, 2, 0),              // to 10
      Jump(kIfEqual, kOpen, 3, 0),                   // to 12
      Statement(kReturn, kAllow),
      Statement(kLoad, Argument(2)),    // 10: openat's flags
      Statement(BPF_JMP | BPF_JA, 1),   // to 13
      Statement(kLoad, Argument(1)),    // 12: open's flags
      Jump(BPF_JMP | BPF_JSET | BPF_K, kWrites, 0, 3),  // 13: reads only: to 17
      Statement(kAnd, kNewFile),
      Jump(kIfEqual, kNewFile, 1, 0),  // a new file of its own: to 17
      Statement(kReturn, kRefuse),     // 16
      Statement(kReturn, kAllow),      // 17
  }};
  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

std::string DosReadOnlyName(DosHandle handle) {
  if (!ForbidWrites()) return {};
  return "/proc/self/fd/" + std::to_string(handle);
}

std::string DosPrivateCopyName(DosHandle handle) {
  const int copy = memfd_create("qxmcp-image", 0);
  if (copy < 0) return {};
  // The system copies the file's pages itself; where it cannot, they go through a buffer.
  off_t at = 0;
  ssize_t put = 0;
  while ((put = sendfile(copy, handle, &at, 1 << 30)) > 0 || (put < 0 && errno == EINTR)) {
  }
  if (put < 0 && !CopyThroughBuffer(handle, copy, at)) {
    close(copy);
    return {};
  }
  return "/proc/self/fd/" + std::to_string(copy);
}

std::span<std::uint8_t> DosSharedBlock(std::size_t size) {
  if (Shared.empty()) {
    void* const block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return {};
    Shared = {static_cast<std::uint8_t*>(block), size};
  }
  return size <= Shared.size() ? Shared.first(size) : std::span<std::uint8_t>{};
}

bool DosRunApart(bool (*work)(), unsigned seconds) {
  if (Ending > 0) {
    while (waitpid(Ending, nullptr, 0) < 0 && errno == EINTR) {
    }
    Ending = -1;
  }
  // The child says its work is done through the pipe as its last act: this process goes on
  // from there, while the system takes the child's memory back.
  int done[2];
  if (pipe2(done, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(done[0]);
    close(done[1]);
    return false;
  }
  if (child == 0) {
    close(done[0]);
    const int nowhere = open("/dev/null", O_WRONLY);
    if (nowhere >= 0) dup2(nowhere, STDERR_FILENO);
    // Ctrl-C is this process's to answer, not the child's; a hang ends by the alarm's signal.
    signal(SIGINT, SIG_IGN);
    signal(SIGALRM, SIG_DFL);
    alarm(seconds);
    // A home that holds nothing: the library reads no settings of the user's, and never looks
    // the user up instead (which, through the name services, would load the C library's shared
    // objects into this static program).
    setenv("HOME", "/nonexistent", 1);
    const bool worked = work();
    const char mark = 1;
    if (worked && write(done[1], &mark, 1) != 1) _exit(1);
    _exit(worked ? 0 : 1);
  }
  close(done[1]);
  char mark = 0;
  ssize_t got = 0;
  while ((got = read(done[0], &mark, 1)) < 0 && errno == EINTR) {
  }
  close(done[0]);
  if (got == 1) {
    Ending = child;
    return true;
  }
  // Refused, died or hung: nothing comes through the pipe before it closes.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return false;
}
