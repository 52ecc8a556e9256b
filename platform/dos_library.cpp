// What work through a library of the host that opens files by name and that may fail badly
// on a damaged file needs: a name for a private copy of a file already open, memory shared
// with a child process, and the child that does the work apart.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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

}  // namespace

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
