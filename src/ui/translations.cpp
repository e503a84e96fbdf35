/*
 * Picks the interface language at run time and installs the catalogue for it. userlanguages()
 * turns the user's settings into a ranked list, translationdirs() names the folders, and
 * loadtranslations() walks both until one catalogue loads. The loaded translators sit in two
 * function-local statics shared by loading, lookup and unloading. Translated texts are reached
 * through the lookup function handed to settextlookup(), which reads the first of those statics on
 * each call.
 */
#include "ui/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>
#include <memory>

#include "base/tr.h"

namespace kelmora {

namespace {

// Kept for the life of the process once loaded; tests unload them.
std::unique_ptr<QTranslator> &ours() {
    static std::unique_ptr<QTranslator> t;
    return t;
}
std::unique_ptr<QTranslator> &qts() {
    static std::unique_ptr<QTranslator> t;
    return t;
}

// Gives an empty text both when no catalogue is loaded and when the catalogue has no entry for the
// text.
std::string lookup(const char *context, const char *english) {
    const QTranslator *t = ours().get();
    return t ? t->translate(context, english).toStdString() : std::string();
}

// "de_DE.UTF-8@euro" -> "de_DE"; "pt-BR" -> "pt_BR".
std::string bare(std::string name) {
    // With neither mark present, find_first_of gives npos and substr keeps the whole name.
    // "C.UTF-8" becomes "C", so isclocale() recognises it too.
    name = name.substr(0, name.find_first_of(".@"));
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
}

bool isclocale(const std::string &name) { return name.empty() || name == "C" || name == "POSIX"; }

} // namespace

std::vector<std::string> userlanguages(const std::function<const char *(const char *)> &env) {
#ifdef _WIN32
    (void)env;
    std::vector<std::string> out;
    for (const QString &l : QLocale::system().uiLanguages())
        out.push_back(bare(l.toStdString()));
    return out;
#else
    auto get = [&](const char *name) -> std::string {
        const char *v = env ? env(name) : std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    std::string messages;
    // The first variable that is not empty decides, even if it says C: LC_ALL=C with LANG=de_DE
    // still yields no languages.
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = get(var);
        if (!messages.empty())
            break;
    }
    messages = bare(messages);
    if (isclocale(messages))
        return {}; // as gettext: LANGUAGE counts only when a locale is set
    std::vector<std::string> out;
    const std::string list = get("LANGUAGE");
    std::size_t start = 0;
    // "de:en" has size 5: the parts end at 2 and 5, then start is 6 and the loop stops. An unset
    // LANGUAGE gives one empty part, which is skipped like those from doubled colons.
    while (start <= list.size()) {
        const std::size_t colon = std::min(list.find(':', start), list.size());
        if (std::string one = bare(list.substr(start, colon - start)); !one.empty())
            out.push_back(one);
        start = colon + 1;
    }
    out.push_back(messages);
    return out;
#endif
}

std::vector<std::string> translationdirs() {
    const QString app = QCoreApplication::applicationDirPath();
    if (app.isEmpty())
        return {};
    // cleanPath folds the ".." away: a program in /usr/bin gets /usr/share/kelmora/translations.
    return {QDir(app).filePath(QStringLiteral("translations")).toStdString(),
            QDir::cleanPath(app + QStringLiteral("/../share/kelmora/translations")).toStdString()};
}

std::string loadtranslations(const std::vector<std::string> &languages, const std::vector<std::string> &dirs) {
    // Dropped first, so that a search ending in English leaves no earlier language installed.
    unloadtranslations();
    for (const std::string &wanted : languages) {
        const std::string language = bare(wanted);
        if (isclocale(language) || language == "en" || language.rfind("en_", 0) == 0)
            return {}; // English is wanted before any language we ship: the texts as written
        // The language with its country first ("pt_BR"), then without it ("de" for "de_AT").
        std::vector<std::string> names{language};
        if (const auto underscore = language.find('_'); underscore != std::string::npos)
            names.push_back(language.substr(0, underscore));
        for (const std::string &name : names) {
            for (const std::string &dir : dirs) {
                const QString file = QDir(QString::fromStdString(dir))
                                         .filePath(QStringLiteral("kelmora_%1.qm").arg(QString::fromStdString(name)));
                // QTranslator::load tries shorter names when a file is missing; without this check
                // "pt_BR" could load the "pt" file and be returned as "pt_BR".
                if (!QFileInfo(file).isFile())
                    continue;
                auto t = std::make_unique<QTranslator>();
                if (!t->load(file))
                    continue;
                QCoreApplication::installTranslator(t.get());
                // installTranslator takes no ownership, so the static must keep the object alive.
                ours() = std::move(t);
                // Qt's own texts (an input's context menu) in the same language, where its catalogues are installed.
                auto q = std::make_unique<QTranslator>();
                if (q->load(QStringLiteral("qtbase_%1").arg(QString::fromStdString(name)),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
                    QCoreApplication::installTranslator(q.get());
                    qts() = std::move(q);
                }
                settextlookup(lookup);
                return name;
            }
        }
    }
    return {};
}

void unloadtranslations() {
    // The lookup is withdrawn before the translator it reads is destroyed.
    settextlookup(nullptr);
    for (auto *t : {&ours(), &qts()}) {
        if (*t) {
            QCoreApplication::removeTranslator(t->get());
            t->reset();
        }
    }
}

} // namespace kelmora
