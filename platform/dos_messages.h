// The language of the program's own texts. They are written in Japanese, and those are what
// the C and POSIX locales, C.UTF-8 and every Japanese locale show. When the locale's language
// (LC_ALL, LC_MESSAGES, LANG, and LANGUAGE as GNU programs read it) is another one, each text
// is looked up in the English message catalogue (gettext), which is found beside the program:
// share/locale/ of the prefix it is installed in, or locale/ of the build directory.
#pragma once

// Chooses the language from the environment, once per run, before anything is printed. A
// Japanese or C locale opens no catalogue.
void DosChooseMessageLanguage();

// The text in the chosen language: `japanese` itself, or its translation from the catalogue
// (the Japanese text again where the catalogue has none). The result lives as long as the run.
const char* DosMessageText(const char* japanese);
