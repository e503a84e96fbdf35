#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelmora {

// How Qt is to open windows, decided before the application object exists. Qt tries its Wayland platform
// first in a Wayland session; when that plug-in (package qt6-wayland) is not installed it falls back to X11
// with a warning, or, with no X display (no Xwayland), aborts with a message that names no package.
struct DisplayChoice {
    std::optional<std::string> platform; // set QT_QPA_PLATFORM to this
    std::string message;                 // one line for standard error; empty: nothing to say
    bool fatal = false;                  // no window can be opened: say so and end with status 1
};

// env: the environment (nullptr for unset); waylandplugin: whether Qt's Wayland platform plug-in is installed,
// asked only when Qt would try it.
DisplayChoice choosedisplay(const std::function<const char *(const char *)> &env,
                            const std::function<bool()> &waylandplugin);

// Whether a Wayland platform plug-in is where Qt looks for platform plug-ins.
bool waylandplugininstalled();

} // namespace kelmora
