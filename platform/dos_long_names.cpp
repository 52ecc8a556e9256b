// Long-name texts: a mark no DOS text has (a zero byte, which neither an image's names, nor
// the command line, nor a host name can hold) followed by the host name itself, so that a
// name with characters that CP932 lacks, or with blanks and other characters that an 8.3
// name may not hold, passes through the program's CP932 texts unchanged.

#include <climits>

#include "common/sjis.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

namespace {

constexpr char kLongNameMark = '\0';

// One name of one place on the host: no control byte, separator, drive colon or wildcard.
bool IsOneHostName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) return false;
  for (const char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == ':' || c == '*' || c == '?') return false;
  }
  // In CP932 a 0x5C that is a second byte belongs to its character; UTF-8 has no such bytes.
  if (LocaleIsUtf8) return name.find('\\') == std::string_view::npos;
  return FindLastSeparator(name) == kNoSeparator;
}

}  // namespace

std::optional<std::string> ExactCp932Form(std::string_view utf8) {
  std::optional<std::string> dos = Utf8ToCp932(utf8);
  if (!dos) return std::nullopt;
  const std::optional<std::string> back = Cp932ToUtf8(*dos);
  if (!back || *back != utf8) return std::nullopt;
  return dos;
}

std::optional<std::string> DosLongNameText(std::string_view utf8) {
  std::string host;
  if (LocaleIsUtf8) {
    host = utf8;
  } else if (std::optional<std::string> dos = ExactCp932Form(utf8)) {
    host = std::move(*dos);
  } else {
    return std::nullopt;
  }
  if (!IsOneHostName(host)) return std::nullopt;
  std::string text(1, kLongNameMark);
  text += host;
  return text;
}

bool DosIsLongNameText(std::string_view text) { return LongNameHostForm(text).has_value(); }

std::optional<std::string_view> LongNameHostForm(std::string_view text) {
  if (text.size() < 2 || text[0] != kLongNameMark) return std::nullopt;
  const std::string_view host = text.substr(1);
  if (!IsOneHostName(host)) return std::nullopt;
  return host;
}

std::string FoldedNameKey(std::string_view name) {
  if (const std::optional<std::string_view> host = LongNameHostForm(name)) return FoldDosName(HostToDos(*host));
  return FoldDosName(name);
}
