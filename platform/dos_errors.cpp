// The host's reasons for failed services, and the lines the program writes to standard error
// about them. Owns the reason kept.

#include <locale.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos.h"
#include "platform/dos_host.h"

namespace {

int LastHostError = 0;

}  // namespace

void NoteHostError(int code) { LastHostError = code; }

std::string DosErrorReason() {
  const int code = LastHostError;
  LastHostError = 0;
  if (code == 0) return {};
  // In the C locale's words: the same in every locale, and no catalogue of the C library's
  // own is looked for.
  static const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return std::string(plain != static_cast<locale_t>(0) ? strerror_l(code, plain) : std::strerror(code));
}

std::string DosHostPathOf(std::string_view path) {
  const std::optional<HostPath> host = ResolveDosPath(path, true);
  if (!host) return {};
  return HostToDos(host->Path.empty() ? std::string("/") : host->Path);
}

bool DosHostPathExists(std::string_view path) {
  const std::optional<std::string> host = DosToHost(path);
  struct stat info;
  return stat((host ? *host : std::string(path)).c_str(), &info) == 0;
}

void WriteStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void DosWriteErrorLine(std::string_view text) {
  DosFlushOutput();
  std::string line;
  if (LocaleIsUtf8) {
    AppendCp932AsUtf8(text, false, line);
  } else {
    line = text;
  }
  line += '\n';
  WriteStandardError(line);
}
