// What work through a library of the host that opens files by name and that may fail badly
// on a damaged file needs: a name for a private copy of a file already open, memory shared
// with a child process, and the child that does the work apart.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/dos.h"

namespace {

std::span<std::uint8_t> Shared;

}  // namespace

std::string DosPrivateCopyName(DosHandle handle) {
  const int copy = memfd_create("qxmcp-image", 0);
  if (copy < 0) return {};
  std::array<char, 64 * 1024> buffer;
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(handle, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(copy);
      return {};
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(copy, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        close(copy);
        return {};
      }
      done += put;
    }
    at += got;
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
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int nowhere = open("/dev/null", O_WRONLY);
    if (nowhere >= 0) dup2(nowhere, STDERR_FILENO);
    // Ctrl-C is this process's to answer, not the child's; a hang ends by the alarm's signal.
    signal(SIGINT, SIG_IGN);
    signal(SIGALRM, SIG_DFL);
    alarm(seconds);
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
