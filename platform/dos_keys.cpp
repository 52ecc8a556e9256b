#include "platform/dos_keys.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr std::uint8_t kBackspaceKey = 8;

// True at the start: keys typed while the program was busy never answer its first question.
bool LineEndSinceKey = true;

}  // namespace

void NoteOutputForKeys(std::string_view bytes) {
  if (!bytes.empty() && std::memchr(bytes.data(), '\n', bytes.size()) != nullptr) LineEndSinceKey = true;
}

bool TakeTypeAheadDiscard() {
  if (!LineEndSinceKey) return false;  // the keys of one answer (a character, then Enter) are kept
  LineEndSinceKey = false;
  return true;
}

std::uint8_t TerminalKey(const struct termios& settings, std::uint8_t byte) {
  const cc_t erase = settings.c_cc[VERASE];
  if (erase != _POSIX_VDISABLE && byte == erase) return kBackspaceKey;
  return byte;
}
