// The status popup and the one-button message box through which every part talks to the user.
#include "ui/popups.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "base/redact.h"
#include "base/tr.h"
#include "platform/clock.h"
#include "ui/window.h"

namespace kelmora {

namespace {

// The window a popup belongs to: the newest main window still open (popups and boxes are never owners).
// Popups carry this title: it names them to the window system and the screen reader, and tells them apart from
// the main windows here.
std::string popuptitle() { return translate("Message", "Message"); }

const Window *ownerwindow() {
    const std::vector<Window *> open = openwindows();
    const std::string popup = popuptitle();
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (!(*it)->isclosed() && (*it)->options().title != popup && (*it)->widget() && (*it)->widget()->isVisible())
            return *it;
    return nullptr;
}

WindowOptions popupoptions() {
    WindowOptions o;
    o.title = popuptitle();
    o.titlebar = false;
    o.ontop = true;
    o.keyevents = true;
    o.owner = ownerwindow();
    o.centred = true;
    return o;
}

std::optional<double> &boxlimit() {
    static std::optional<double> limit;
    return limit;
}

// How long a popup waits for the window system to show it; one that never does must not hold the caller long.
constexpr int exposelimitms = 2000;

// The caller blocks right after the popup opens, so it must be drawn, and the drawing be at the window
// system, before that.
void paintnow(Window &w) {
    QCoreApplication::processEvents();
    if (QWidget *win = w.widget(); win && win->isVisible())
        win->repaint();
    QGuiApplication::sync();
}

// The only button text callers pass today; named here so that lupdate offers it to the translators.
[[maybe_unused]] const char *const okbutton = QT_TRANSLATE_NOOP("Message", "OK");

} // namespace

bool closesmessagebox(const std::string &event, const std::string &button) {
    return event == button || event == EV_CLOSED || event == "Log In" || isreturnevent(event);
}

std::unique_ptr<Window> win_popup(const std::string &message) {
    auto w = std::make_unique<Window>(Layout{{textelem(message, 0, 0, std::nullopt, "-TXT-")}}, popupoptions());
    w->bringtofront();
    w->read(10);
    waitexposed(*w, exposelimitms);
    w->update("-TXT-", message);
    paintnow(*w);
    sleepfor(0.15);
    w->update("-TXT-", message);
    paintnow(*w);
    return w;
}

std::unique_ptr<Window> win_popup_cancellable(const std::string &message, const std::string &english,
                                              const std::string &shown) {
    auto w = std::make_unique<Window>(
        Layout{{textelem(message, 0, 0, std::nullopt, "-TXT-")}, {namedbutton(english, shown)}}, popupoptions());
    // No read() here: it would take a press of the button that came early, and the caller would miss it.
    w->bringtofront();
    waitexposed(*w, exposelimitms);
    paintnow(*w);
    return w;
}

void setmessageboxlimit(std::optional<double> seconds) { boxlimit() = seconds; }

std::optional<double> messageboxlimit() { return boxlimit(); }

std::string countdowntext(double secondsleft) {
    const long whole = std::max(0L, static_cast<long>(std::ceil(secondsleft - 1e-9)));
    return fill(translate("Message", "This message closes by itself in {seconds} s"),
                {{"seconds", std::to_string(whole)}});
}

void win_popup_button(const std::string &message, const std::string &button) {
    const std::optional<double> limit = boxlimit();
    // A failure's text may quote a server that echoed a request back: no credential is shown on the screen.
    Layout layout{{textelem(redact(message))}};
    if (limit)
        layout.push_back({textelem(countdowntext(*limit), 0, 0, std::nullopt, "-COUNTDOWN-")});
    // The button reports its English text in every language: callers and closesmessagebox() compare with it.
    layout.push_back({namedbutton(button, translate("Message", button.c_str()))});
    Window w(layout, popupoptions());
    // Without activation, Return would still go to the window that had the focus (a login window
    // would then log in again behind the box).
    w.bringtofront();
    w.focus(button);
    // Real time, not the clock seam: the box waits on the event loop, which a test's clock does not move.
    QElapsedTimer shown;
    shown.start();
    for (;;) {
        std::optional<int> wait;
        if (limit) {
            const double left = *limit - static_cast<double>(shown.elapsed()) / 1000.0;
            if (left <= 0)
                break;
            w.update("-COUNTDOWN-", countdowntext(left));
            // Wakes when the shown whole second changes, or at the end.
            const double tonext = left - std::floor(left - 1e-9);
            wait = std::max(1, static_cast<int>(std::ceil(std::min(left, tonext > 0 ? tonext : 1.0) * 1000)));
        }
        if (closesmessagebox(w.read(wait).name, button))
            break;
    }
    w.close();
}

} // namespace kelmora
