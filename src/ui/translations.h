#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelmora {

// The languages the user asked for, most wanted first, as the environment names them ("de_DE", "pt_BR", "C").
// POSIX: as gettext reads them: nothing when the messages locale (LC_ALL, else LC_MESSAGES, else LANG) is
// unset, C or POSIX; otherwise the list in LANGUAGE (colon-separated) and then that locale. Windows: the
// system's user interface languages. `env` reads a variable (none: the process's environment).
std::vector<std::string> userlanguages(const std::function<const char *(const char *)> &env = {});

// The folders searched for kelmora_{language}.qm: beside the program (the build tree, Windows) and
// ../share/kelmora/translations from it (the installed layout).
std::vector<std::string> translationdirs();

// Loads the catalogue of the first language in `languages` that Kelmora ships ("de_AT" finds "de"), with Qt's own
// texts for that language where they are installed, and makes translate() use it. English anywhere before such a
// language ends the search with nothing loaded, as does C. Returns the language loaded ("de", "pt_BR"), or an
// empty text when the interface stays English. Needs the QApplication.
std::string loadtranslations(const std::vector<std::string> &languages,
                             const std::vector<std::string> &dirs = translationdirs());

// Back to English (for tests that switch languages in one process).
void unloadtranslations();

} // namespace kelmora
