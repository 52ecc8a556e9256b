// Character sets of the DOS layer: texts inside the program are CP932, and in a UTF-8
// locale host names and words are converted at this edge with iconv. Owns the locale flag
// and the two converters, each opened on its first use.

#include <algorithm>

#include "platform/dos_host.h"

bool LocaleIsUtf8 = false;
iconv_t ToDosConverter = reinterpret_cast<iconv_t>(-1);   // UTF-8 -> CP932, opened on first need
iconv_t ToHostConverter = reinterpret_cast<iconv_t>(-1);  // CP932 -> UTF-8, opened on first need

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> Convert(iconv_t& cd, const char* to, const char* from, std::string_view text) {
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // One CP932 byte gives at most three UTF-8 bytes; the other way only shrinks.
  std::string out(text.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* put = out.data();
  std::size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &put, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  if (iconv(cd, nullptr, nullptr, &put, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

bool HostIsUtf8() { return LocaleIsUtf8; }

std::string HostToDos(std::string_view host) {
  if (!LocaleIsUtf8 || IsAscii(host)) return std::string(host);
  if (std::optional<std::string> converted = Convert(ToDosConverter, "CP932", "UTF-8", host)) return *converted;
  return std::string(host);
}

std::optional<std::string> DosToHost(std::string_view dos) {
  if (!LocaleIsUtf8 || IsAscii(dos)) return std::string(dos);
  return Convert(ToHostConverter, "UTF-8", "CP932", dos);
}
