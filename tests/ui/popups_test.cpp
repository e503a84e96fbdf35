/*
 * Drives real message boxes and status popups and checks how they look, where they open and what
 * ends them. win_popup_button() does not return until its box is dismissed, so a test first
 * registers a watcher with whenwindow(), whose callback acts on the box during that call.
 * win_popup() returns an open window after a short pause through the clock, and the test then
 * examines it directly. The list from openwindows() is shared by the whole program, which is why
 * several tests check that it is empty at the end.
 */
#include "ui/popups.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "testsupport.h"
#include "ui/window.h"
#include "uidriver.h"

namespace kelmora {
namespace {

using PopupTest = test::Fresh;

// Holds what the message box and the status popup have in common. Key events must be on, since
// Return and Enter reach closesmessagebox() as event names.
void expectpopupwindow(Window &w) {
    QWidget *win = w.widget();
    EXPECT_EQ(win->windowTitle().toStdString(), "Message");
    EXPECT_TRUE(win->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(win->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w.options().keyevents);
    EXPECT_TRUE(win->isVisible());
}

// The numbers are Qt key codes: 16777220 is Return, 16777221 the keypad's Enter and 16777216
// Escape. Button texts are compared exactly, so "ok" does not dismiss a box whose button says
// "OK".
TEST(MessageBoxEvents, WhichEventsDismissTheBox) {
    const std::pair<const char *, bool> cases[] = {
        {"OK", true},
        {"closed", true},
        {"Log In", true},
        {"\r", true},
        {"special 16777220", true},
        {"special 16777221", true},
        {"special 16777216", false},
        {"q", false},
        {" ", false},
        {"ok", false},
        {"", false},
    };
    for (auto [event, closes] : cases)
        EXPECT_EQ(closesmessagebox(event, "OK"), closes) << '"' << event << '"';
    EXPECT_TRUE(closesmessagebox("Retry", "Retry"));
    EXPECT_FALSE(closesmessagebox("OK", "Retry"));
}

// The real box, dismissed by a user in each of the ways that must end it.
TEST_F(PopupTest, MessageBoxClosesOnButtonReturnEnterAndTitleBar) {
    struct Case {
        const char *name;
        std::function<void(Window &)> act;
    };
    // A space is no dismissing event in itself, as the table above shows. It works here because it
    // presses the focused button, which then gives the event "OK".
    const Case cases[] = {
        {"click", [](Window &w) { test::click(w, "OK"); }},
        {"Return", [](Window &w) { test::presskey(w, Qt::Key_Return, "\r"); }},
        {"keypad Enter", [](Window &w) { test::presskey(w, Qt::Key_Enter, "\r"); }},
        {"Space on the focused button", [](Window &w) { test::presskey(w, Qt::Key_Space, " "); }},
        {"title bar", [](Window &w) { test::closebytitlebar(w); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool focused = false;
        // The watcher has to exist before the box opens, because the call below blocks until the
        // callback has dismissed it.
        auto watch = test::whenwindow(test::titled("Message"), [&](Window &w) {
            expectpopupwindow(w);
            // The focus is recorded before act() runs, since act() ends the box.
            focused = w.widget()->focusWidget() == w.element("OK");
            c.act(w);
        });
        win_popup_button("Something happened", "OK");
        EXPECT_TRUE(watch.matched());
        EXPECT_FALSE(watch.timedout());
        EXPECT_TRUE(focused) << "the button has the keyboard focus";
        EXPECT_TRUE(openwindows().empty()) << "the box is closed on return";
    }
}

TEST_F(PopupTest, MessageBoxIgnoresEscapeLettersAndOtherKeys) {
    bool stillopen = false;
    std::string shown;
    auto watch = test::whenwindow(test::titled("Message"), [&](Window &w) {
        test::presskey(w, Qt::Key_Escape, "\x1b");
        test::presskey(w, Qt::Key_Q, "q");
        test::presskey(w, Qt::Key_F5, "");
        // The check waits 50 ms so that a box wrongly reacting to one of the keys has time to
        // close. While the box ignores them, win_popup_button() is still running, so w and the
        // captured locals exist when the timer fires.
        QTimer::singleShot(50, [&] {
            stillopen = !w.isclosed() && w.widget()->isVisible();
            shown = test::textof(w, "OK");
            test::click(w, "OK");
        });
    });
    win_popup_button("Careful", "OK");
    EXPECT_TRUE(watch.matched());
    EXPECT_TRUE(stillopen);
    EXPECT_EQ(shown, "OK");
}

TEST_F(PopupTest, LineBreaksGiveSeveralLinesInBothWindows) {
    int oneline = 0, threelines = 0;
    auto watch = test::whenwindow(test::titled("Message"), [&](Window &w) {
        // The label is found by its exact text, which also shows that the line breaks arrive
        // unchanged.
        for (QLabel *l : w.widget()->findChildren<QLabel *>())
            if (l->text() == "one\ntwo\nthree")
                threelines = l->sizeHint().height();
        test::click(w, "OK");
    });
    win_popup_button("one\ntwo\nthree", "OK");
    EXPECT_TRUE(watch.matched());
    auto popup = win_popup("one");
    oneline = popup->element("-TXT-")->sizeHint().height();
    auto multi = win_popup("one\ntwo\nthree");
    EXPECT_GE(threelines, 3 * QFontMetrics(QApplication::font()).lineSpacing());
    // Being taller than two single-line labels rules out a text drawn on one line, whatever
    // margins the label adds.
    EXPECT_GT(threelines, 2 * oneline);
    EXPECT_GT(multi->element("-TXT-")->sizeHint().height(), 2 * oneline);
}

TEST_F(PopupTest, StatusPopupIsOpenDrawnAndUnchangedUntilItsCallerCloses) {
    std::vector<double> sleeps;
    // The replacement records the seconds and returns at once, so the test does not wait. It
    // refers to a local vector, and the fixture's resetclock() removes it after the test.
    clock().sleep = [&](double s) { sleeps.push_back(s); };
    auto popup = win_popup("Starting desk-1...");
    ASSERT_NE(popup, nullptr);
    // Comparing the whole vector checks the length of the pause and that there was exactly one.
    EXPECT_EQ(sleeps, std::vector<double>{0.15}) << "one pause, through the clock";
    expectpopupwindow(*popup);
    EXPECT_EQ(test::textof(*popup, "-TXT-"), "Starting desk-1...");
    EXPECT_EQ(openwindows(), std::vector<Window *>{popup.get()});

    // Keys and time change nothing.
    test::presskey(*popup, Qt::Key_Escape, "\x1b");
    test::presskey(*popup, Qt::Key_Return, "\r");
    test::presskey(*popup, Qt::Key_X, "x");
    test::pump(30);
    EXPECT_FALSE(popup->isclosed());
    EXPECT_TRUE(popup->widget()->isVisible());
    EXPECT_EQ(test::textof(*popup, "-TXT-"), "Starting desk-1...");

    popup->close();
    EXPECT_TRUE(openwindows().empty());
}

TEST_F(PopupTest, StatusPopupSleepsForRealWithTheRealClock) {
    double before = now();
    auto popup = win_popup("Please wait, authenticating...");
    // The lower bound is the pause itself; the upper one is wide, so a slow machine does not fail
    // the test.
    EXPECT_GE(now() - before, 0.15);
    EXPECT_LT(now() - before, 5.0);
}

// In an unattended session a box closes by itself, showing the time left, and returns as if "OK" was pressed;
// text and button stay as they are. Without a limit the box waits (the tests above).
TEST_F(PopupTest, UnattendedBoxClosesItselfWithACountdown) {
    setmessageboxlimit(1.5);
    // The destructor clears the limit however the test body is left, so it does not reach the
    // boxes of later tests.
    struct Restore {
        ~Restore() { setmessageboxlimit(std::nullopt); }
    } restore;
    std::vector<std::string> countdowns;
    std::string text, button;
    auto watch = test::whenwindow(test::titled("Message"), [&](Window &w) {
        for (QLabel *l : w.widget()->findChildren<QLabel *>())
            if (l->text().toStdString().rfind("Unable", 0) == 0)
                text = l->text().toStdString();
        button = test::textof(w, "OK");
        countdowns.push_back(test::textof(w, "-COUNTDOWN-"));
        // With a limit of 1.5 s the first text rounds 1.5 up to 2. After 800 ms about 0.7 s are
        // left, which rounds up to 1.
        QTimer::singleShot(800, [&] {
            if (!w.isclosed())
                countdowns.push_back(test::textof(w, "-COUNTDOWN-"));
        });
    });
    QElapsedTimer took;
    took.start();
    win_popup_button("Unable to connect to any VDI server", "OK");
    // The limit is 1500 ms; 100 ms of slack allow for timers that fire a little early.
    EXPECT_GE(took.elapsed(), 1400);
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_TRUE(watch.matched());
    EXPECT_EQ(text, "Unable to connect to any VDI server");
    EXPECT_EQ(button, "OK");
    EXPECT_EQ(countdowns, (std::vector<std::string>{"This message closes by itself in 2 s",
                                                    "This message closes by itself in 1 s"}));
    EXPECT_TRUE(openwindows().empty());
}

// Rounding up means 29.2 shows as 30 and 0.4 as 1, so 0 appears once the time is really over.
// Negative values, from a late update, are held at 0.
TEST(Countdown, WholeSecondsRoundedUp) {
    const std::pair<double, const char *> cases[] = {
        {30, "This message closes by itself in 30 s"}, {29.2, "This message closes by itself in 30 s"},
        {0.4, "This message closes by itself in 1 s"}, {0, "This message closes by itself in 0 s"},
        {-3, "This message closes by itself in 0 s"},
    };
    for (auto [left, text] : cases)
        EXPECT_EQ(countdowntext(left), text) << left;
}

// Popups open centred over the window they belong to and are transient for it, so that a window manager or a
// compositor keeps them above it; with no window open they open in the middle of the screen.
TEST_F(PopupTest, PopupsOpenCentredOverTheirWindow) {
    WindowOptions o;
    o.title = "VDI Login";
    o.size = std::make_pair(500, 300);
    Window owner({{textelem("main")}}, o);
    owner.widget()->move(40, 60);
    // The move has to take effect before the centre is read, or the popup would be compared with
    // the old place.
    test::pump(20);
    const QPoint centre = owner.widget()->frameGeometry().center();
    auto popup = win_popup("Starting desk-1...");
    const QRect g = popup->widget()->frameGeometry();
    // A distance of 2 allows one pixel of rounding in each direction, which happens when the two
    // sizes differ by an odd number.
    EXPECT_LE((g.center() - centre).manhattanLength(), 2) << "popup at " << g.x() << "," << g.y();
    ASSERT_NE(popup->widget()->windowHandle(), nullptr);
    EXPECT_EQ(popup->widget()->windowHandle()->transientParent(), owner.widget()->windowHandle());
    // Qt's X11 platform writes WM_TRANSIENT_FOR only for dialog-like windows.
    EXPECT_EQ(popup->widget()->windowType(), Qt::Dialog);
    // Both windows must be closed before the next popup opens, or it would find a window to belong
    // to instead of using the middle of the screen.
    popup->close();
    owner.close();

    auto alone = win_popup("Please wait, authenticating...");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((alone->widget()->frameGeometry().center() - screen.center()).manhattanLength(), 2);
    EXPECT_EQ(alone->widget()->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(alone->widget()->windowType(), Qt::Window);
}

} // namespace
} // namespace kelmora
