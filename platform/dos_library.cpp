// What a library of the host that opens files by name and reports on the standard error
// stream needs: a name for a file already open, and a standard error stream that goes
// nowhere while the library works.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/dos.h"

namespace {

int SavedErrorStream = -1;  // the descriptor of standard error while muted

}  // namespace

std::string DosHandleHostName(DosHandle handle) { return "/proc/self/fd/" + std::to_string(handle); }

void DosMuteErrorStream() {
  if (SavedErrorStream >= 0) return;
  std::fflush(stderr);
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;
  SavedErrorStream = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (SavedErrorStream >= 0) dup2(nowhere, STDERR_FILENO);
  close(nowhere);
}

void DosUnmuteErrorStream() {
  if (SavedErrorStream < 0) return;
  std::fflush(stderr);
  dup2(SavedErrorStream, STDERR_FILENO);
  close(SavedErrorStream);
  SavedErrorStream = -1;
}
