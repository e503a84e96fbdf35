#include "ui/iniwin.h"

#include <algorithm>
#include <cmath>

#include <QElapsedTimer>

#include "base/tr.h"
#include "ui/popups.h"
#include "ui/window.h"

namespace kelmora {

bool iniwin(const std::string &inistring) {
    WindowOptions options;
    options.title = translate("Debug", "INI debug");
    Window win({{multilineelem(inistring, 100, 40)}}, options);
    // Every event but the closing is ignored; the text is never read back. In an unattended run no one may be
    // there to close it: it closes by itself after the message boxes' time.
    const std::optional<double> limit = messageboxlimit();
    QElapsedTimer shown;
    shown.start();
    for (;;) {
        std::optional<int> wait;
        if (limit) {
            const double left = *limit - static_cast<double>(shown.elapsed()) / 1000.0;
            if (left <= 0)
                break;
            wait = std::max(1, static_cast<int>(std::ceil(left * 1000)));
        }
        if (win.read(wait).name == EV_CLOSED || win.isclosed())
            break;
    }
    win.close();
    return true;
}

} // namespace kelmora
