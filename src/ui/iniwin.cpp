#include "ui/iniwin.h"

#include "base/tr.h"
#include "ui/window.h"

namespace kelmora {

bool iniwin(const std::string &inistring) {
    WindowOptions options;
    options.title = translate("Debug", "INI debug");
    Window win({{multilineelem(inistring, 100, 40)}}, options);
    // Every event but the closing is ignored; the text is never read back.
    while (win.read().name != EV_CLOSED && !win.isclosed()) {
    }
    win.close();
    return true;
}

} // namespace kelmora
