// What work through a library of the host that opens files by name and that may fail badly
// on a damaged file needs: a name for a file already open, memory shared with a child
// process, and the child that does the work apart.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos.h"

namespace {

std::span<std::uint8_t> Shared;

}  // namespace

std::string DosHandleHostName(DosHandle handle) { return "/proc/self/fd/" + std::to_string(handle); }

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
    alarm(seconds);  // a hang ends by the alarm's signal
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
