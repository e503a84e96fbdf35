// The status popup and the one-button message box through which every part talks to the user.
#include "ui/popups.h"

#include <QCoreApplication>
#include <QWidget>

#include "platform/clock.h"
#include "ui/window.h"

namespace kelmora {

namespace {

WindowOptions popupoptions() {
    WindowOptions o;
    o.title = "Message";
    o.titlebar = false;
    o.ontop = true;
    o.keyevents = true;
    return o;
}

// The caller blocks right after the popup opens, so it must be drawn before that.
void paintnow(Window &w) {
    QCoreApplication::processEvents();
    if (QWidget *win = w.widget(); win && win->isVisible())
        win->repaint();
}

} // namespace

bool closesmessagebox(const std::string &event, const std::string &button) {
    return event == button || event == EV_CLOSED || event == "Log In" || isreturnevent(event);
}

std::unique_ptr<Window> win_popup(const std::string &message) {
    auto w = std::make_unique<Window>(Layout{{textelem(message, 0, 0, std::nullopt, "-TXT-")}}, popupoptions());
    w->bringtofront();
    w->read(10);
    w->update("-TXT-", message);
    paintnow(*w);
    sleepfor(0.15);
    w->update("-TXT-", message);
    paintnow(*w);
    return w;
}

void win_popup_button(const std::string &message, const std::string &button) {
    Window w(Layout{{textelem(message)}, {buttonelem(button)}}, popupoptions());
    // Without activation, Return would still go to the window that had the focus (a login window
    // would then log in again behind the box).
    w.bringtofront();
    if (QWidget *b = w.element(button))
        b->setFocus();
    while (!closesmessagebox(w.read().name, button)) {
    }
    w.close();
}

} // namespace kelmora
