// The language of the program's own texts: the choice from the locale's environment, and the
// look-up of a text in the English message catalogue (gettext) beside the program.

#include "platform/dos.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

// A statically linked C library sets up only the locale categories that the program uses,
// and setlocale leaves the others at "C". rpmatch reads LC_MESSAGES, so holding its address
// links that category in and lets the catalogue lookup see the user's locale.
int (*KeepMessagesCategory)(const char*) = rpmatch;

namespace {

constexpr const char* kDomain = "qxmcp";
// The catalogue keeps the program's texts in their own code (Shift-JIS), so that a lookup
// converts nothing; the English texts in it are plain ASCII.
constexpr const char* kCatalogueCode = "SHIFT_JIS";

bool UseCatalogue = false;

// The locale that LC_MESSAGES takes from the environment, as setlocale reads it.
std::string_view MessagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

bool IsCLocale(std::string_view locale) {
  return locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

// The first language of a LANGUAGE list ("de:en") or the language of a locale ("ja_JP.UTF-8").
bool IsJapanese(std::string_view languages) {
  const std::string_view first = languages.substr(0, languages.find(':'));
  return first == "ja" || first.starts_with("ja_") || first.starts_with("ja.") || first.starts_with("ja@");
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// locale/ beside the program in its build directory, else share/locale/ of its prefix.
std::string CatalogueDirectory() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  std::string directory(buffer, static_cast<std::size_t>(length));
  directory.erase(directory.rfind('/') + 1);
  if (IsDirectory(directory + "locale")) return directory + "locale";
  return directory + "../share/locale";
}

}  // namespace

void DosChooseMessageLanguage() {
  UseCatalogue = false;
  const std::string_view locale = MessagesLocale();
  // GNU programs pass over LANGUAGE in the C locale, and so does this one.
  if (IsCLocale(locale)) return;
  const char* languages = std::getenv("LANGUAGE");
  if (IsJapanese(languages != nullptr && *languages != '\0' ? languages : locale)) return;
  // The catalogue is looked up only when LC_MESSAGES is not "C"; a locale that is not
  // installed here still gets English, through the C library's own C.UTF-8.
  if (setlocale(LC_MESSAGES, "") == nullptr && setlocale(LC_MESSAGES, "C.UTF-8") == nullptr) return;
  // The one catalogue is the English one, and it serves every language but Japanese; naming
  // it alone has gettext open that file and try no other names.
  if (setenv("LANGUAGE", "en", 1) != 0) return;
  const std::string directory = CatalogueDirectory();
  if (directory.empty() || bindtextdomain(kDomain, directory.c_str()) == nullptr) return;
  if (bind_textdomain_codeset(kDomain, kCatalogueCode) == nullptr) return;
  UseCatalogue = true;
}

const char* DosMessageText(const char* japanese) {
  return UseCatalogue ? dcgettext(kDomain, japanese, LC_MESSAGES) : japanese;
}
