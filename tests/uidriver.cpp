/*
 * Drives Qt windows from inside a test by posing as the user: it sends key and mouse events
 * straight to widgets, and it reads back their text and enabled state. Elements are looked up
 * through one helper that records a test failure when nothing is found, so later calls skip their
 * work instead of crashing. Watchers handle windows that open later, including those that block
 * their caller. They poll from a QTimer, so they advance only while some event loop runs, such as
 * a dialog's own loop or the waiting functions at the end.
 */
#include "uidriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace kelmora::test {

namespace {

// Set on a window's widget once a watcher has claimed it, so other watchers, or a later one, pass
// over that same widget.
constexpr const char *TAKEN = "kelmora_test_taken";
constexpr int TICK_MS = 5;
constexpr int RESCUE_MS = 10000; // how long a failed watcher keeps closing windows

// ADD_FAILURE does not stop the test, so callers must still cope with null.
QWidget *need(Window &w, const std::string &keyortext) {
    QWidget *e = w.element(keyortext);
    if (!e)
        ADD_FAILURE() << "no element \"" << keyortext << "\" in window \"" << w.options().title << "\"";
    return e;
}

void sendkey(QWidget *target, int qtkey, const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The press may delete the widget, for instance by closing its window, so the release goes out
    // only if the guard still holds.
    QPointer<QWidget> t(target);
    QKeyEvent press(QEvent::KeyPress, qtkey, mods, text);
    QApplication::sendEvent(target, &press);
    if (!t)
        return;
    QKeyEvent release(QEvent::KeyRelease, qtkey, mods, text);
    QApplication::sendEvent(t, &release);
}

} // namespace

// done ends polling, whether by match, cancel or the end of the rescue period. timedout alone
// keeps the timer running so that windows go on being closed.
struct Watch::State {
    Match match;
    Act act;
    QElapsedTimer clock;
    int limit_ms = 0;
    bool matched = false;
    bool timedout = false;
    bool done = false;
    std::unique_ptr<QTimer> timer;

    void tick() {
        if (done)
            return;
        // The clock is never restarted, so with limit_ms 2000 the closing goes on until 12000 ms
        // have passed. Repeating it each tick also catches windows that open after the timeout,
        // which could otherwise block the test in a nested loop.
        if (timedout) {
            if (clock.elapsed() > limit_ms + RESCUE_MS) {
                done = true;
                timer->stop();
                return;
            }
            for (Window *w : openwindows())
                closebytitlebar(*w);
            return;
        }
        for (Window *w : openwindows()) {
            QWidget *win = w->widget();
            if (!win || win->property(TAKEN).toBool() || !match(*w))
                continue;
            win->setProperty(TAKEN, true);
            // Settle the state before calling act: it may run an event loop of its own, and a
            // second tick must not act again.
            matched = done = true;
            timer->stop();
            act(*w);
            return;
        }
        if (clock.elapsed() > limit_ms) {
            timedout = true;
            ADD_FAILURE() << "no window matched within " << limit_ms << " ms; closing every open window";
            for (Window *w : openwindows())
                closebytitlebar(*w);
        }
    }
};

Watch::Watch(std::shared_ptr<State> state) : state_(std::move(state)) {}
Watch::Watch(Watch &&) noexcept = default;
Watch &Watch::operator=(Watch &&) noexcept = default;

Watch::~Watch() {
    if (!state_)
        return;
    // A watcher that was cancelled has done set and so ends without a failure.
    if (!state_->matched && !state_->timedout && !state_->done)
        ADD_FAILURE() << "no window matched before the watcher ended";
    cancel();
}

bool Watch::matched() const { return state_ && state_->matched; }
bool Watch::timedout() const { return state_ && state_->timedout; }

void Watch::cancel() {
    if (!state_)
        return;
    state_->done = true;
    if (state_->timer)
        state_->timer->stop();
}

Watch whenwindow(Match match, Act act, int limit_ms) {
    auto s = std::make_shared<Watch::State>();
    s->match = std::move(match);
    s->act = std::move(act);
    s->limit_ms = limit_ms;
    s->clock.start();
    s->timer = std::make_unique<QTimer>();
    s->timer->setInterval(TICK_MS);
    // The state owns the timer and the timer owns this lambda, so a shared pointer here would form
    // a cycle and never be freed. Locking it keeps the state alive while tick runs.
    std::weak_ptr<Watch::State> weak = s;
    QObject::connect(s->timer.get(), &QTimer::timeout, [weak] {
        if (auto st = weak.lock())
            st->tick();
    });
    s->timer->start();
    return Watch(s);
}

Match titled(const std::string &title) {
    return [title](Window &w) { return w.widget() && w.widget()->windowTitle().toStdString() == title; };
}

Match having(const std::string &keyortext) {
    return [keyortext](Window &w) { return w.element(keyortext) != nullptr; };
}

Window *findwindow(const std::string &title) {
    auto open = openwindows();
    // Searches from the back, so when titles repeat, the last one in openwindows() wins.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (titled(title)(**it))
            return *it;
    return nullptr;
}

std::string textof(Window &w, const std::string &keyortext) {
    QWidget *e = need(w, keyortext);
    if (auto *l = qobject_cast<QLabel *>(e))
        return l->text().toStdString();
    if (auto *b = qobject_cast<QAbstractButton *>(e))
        return b->text().toStdString();
    if (auto *le = qobject_cast<QLineEdit *>(e))
        return le->text().toStdString();
    if (auto *cb = qobject_cast<QComboBox *>(e))
        return cb->currentText().toStdString();
    if (auto *t = qobject_cast<QPlainTextEdit *>(e))
        return t->toPlainText().toStdString();
    // Reached for a missing element, already reported by need, and also for an unsupported widget
    // type, which gives an empty string without a failure.
    return {};
}

bool isenabled(Window &w, const std::string &keyortext) {
    QWidget *e = need(w, keyortext);
    return e && e->isEnabled();
}

void click(Window &w, const std::string &keyortext) {
    QWidget *e = need(w, keyortext);
    if (!e)
        return;
    QPointer<QWidget> t(e);
    QPointF local = QRectF(e->rect()).center();
    QPointF global = e->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e, &press);
    if (!t)
        return;
    // The last button argument is the state after the event, hence NoButton on release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(t, &release);
}

void typetext(Window &w, const std::string &key, const std::string &text) {
    QWidget *e = need(w, key);
    if (!e)
        return;
    e->setFocus(Qt::OtherFocusReason);
    // For letters and digits the key code is the uppercase character: 'a' gives 0x41, which is
    // Qt::Key_A. The text argument keeps the original case.
    for (QChar c : QString::fromStdString(text))
        sendkey(e, c.isLetterOrNumber() ? int(c.toUpper().unicode()) : int(Qt::Key_unknown), QString(c));
}

void presskey(Window &w, int qtkey, const std::string &text, const std::string &key) {
    QWidget *target = nullptr;
    if (!key.empty()) {
        target = need(w, key);
    } else if (QWidget *win = w.widget()) {
        // Without a key, the window's focus widget gets the event, or the window itself if nothing
        // has focus.
        target = win->focusWidget() ? win->focusWidget() : win;
    }
    if (target)
        sendkey(target, qtkey, QString::fromStdString(text));
}

void tab(Window &w, bool back) {
    QWidget *win = w.widget();
    if (!win)
        return;
    QWidget *target = win->focusWidget() ? win->focusWidget() : win;
    if (back)
        sendkey(target, Qt::Key_Backtab, QString(), Qt::ShiftModifier);
    else
        sendkey(target, Qt::Key_Tab, QStringLiteral("\t"));
}

void pick(Window &w, const std::string &key, const std::string &value) {
    auto *cb = qobject_cast<QComboBox *>(need(w, key));
    if (!cb) {
        ADD_FAILURE() << "\"" << key << "\" is not a drop-down";
        return;
    }
    int i = cb->findText(QString::fromStdString(value), Qt::MatchExactly);
    if (i < 0) {
        ADD_FAILURE() << "\"" << value << "\" is not listed in \"" << key << "\"";
        return;
    }
    // What the list view does when the user clicks an entry.
    cb->setCurrentIndex(i);
    // setCurrentIndex does not emit activated, so handlers that listen for a user's choice need it
    // sent by hand.
    emit cb->activated(i);
}

void closebytitlebar(Window &w) {
    QWidget *win = w.widget();
    if (!win)
        return;
    // The native handle is null until the window has been created, so the widget is closed
    // directly in that case.
    if (QWindow *handle = win->windowHandle())
        handle->close();
    else
        win->close();
}

bool waituntil(const std::function<bool()> &cond, int limit_ms) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asks once more, since the last round of events may have met the condition just as time ran
    // out. cond therefore runs at least twice and should have no side effects.
    return cond();
}

void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace kelmora::test
