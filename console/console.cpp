#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/dos.h"

namespace {

bool Silenced = false;

}  // namespace

void SilenceConsole() { Silenced = true; }

void PutText(std::string_view text) {
  if (Silenced) return;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    DosWriteOutput(text.substr(start, i - start));
    DosWriteOutput("\r\n");
    start = i + 1;
  }
  if (start < text.size()) DosWriteOutput(text.substr(start));
}

void PutLine(std::string_view text) {
  if (Silenced) return;
  PutText(text);
  DosWriteOutput("\r\n");
}

void PutFormat(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    va_end(again);
    PutText(std::string_view(small, static_cast<std::size_t>(length)));
    return;
  }
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  large.resize(static_cast<std::size_t>(length));
  PutText(large);
}

void PutName(std::string_view name) {
  if (!Silenced) DosWriteName(name);
}

void PutTextWithName(std::string_view text, std::string_view name) {
  const std::size_t mark = text.find("%s");
  if (mark == std::string_view::npos) {
    PutText(text);
    return;
  }
  PutText(text.substr(0, mark));
  PutName(name);
  PutText(text.substr(mark + 2));
}
