#include "app/display.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>

namespace kelmora {

namespace {

bool set(const char *v) { return v && *v; }

} // namespace

DisplayChoice choosedisplay(const std::function<const char *(const char *)> &env,
                            const std::function<bool()> &waylandplugin) {
    DisplayChoice c;
    const char *platform = env("QT_QPA_PLATFORM");
    const char *session = env("XDG_SESSION_TYPE");
    // As Qt decides: a platform that is named is the one tried (a list of them is Qt's own fallback, left to it);
    // with none named, a Wayland display or session is tried first.
    bool wayland = false;
    if (set(platform)) {
        const std::string p = platform;
        wayland = p.rfind("wayland", 0) == 0 && p.find(';') == std::string::npos;
    } else {
        wayland = set(env("WAYLAND_DISPLAY")) || (set(session) && std::string(session) == "wayland");
    }
    if (!wayland || waylandplugin())
        return c;
    if (set(env("DISPLAY"))) {
        c.platform = "xcb";
        c.message = "kelmora: Qt's Wayland platform is not installed (package qt6-wayland); using X11 through "
                    "Xwayland instead";
        return c;
    }
    c.fatal = true;
    c.message = "kelmora: cannot open a window: this is a Wayland session, and Qt's Wayland platform is not "
                "installed and there is no X display to use instead. Install the package qt6-wayland "
                "(or xwayland).";
    return c;
}

bool waylandplugininstalled() {
    // Where Qt looks: QT_QPA_PLATFORM_PLUGIN_PATH, then platforms/ under each library path (QT_PLUGIN_PATH and
    // Qt's own plug-in folder; the program's folder is not searched before the application object exists).
    QStringList dirs;
    const QString direct = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!direct.isEmpty())
        dirs << direct;
    for (const QString &path : QCoreApplication::libraryPaths())
        dirs << path + QStringLiteral("/platforms");
    for (const QString &dir : dirs)
        if (!QDir(dir).entryList({QStringLiteral("*qwayland*")}, QDir::Files).isEmpty())
            return true;
    return false;
}

} // namespace kelmora
