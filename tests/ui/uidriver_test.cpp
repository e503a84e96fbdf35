/*
 * Tests the window driver that the other UI tests lean on. It shows that a watcher without a
 * matching window fails its test instead of hanging it, that windows are handed to watchers in
 * order, and that a title finds the newest open window. Failures are provoked on purpose inside
 * EXPECT_NONFATAL_FAILURE, which turns the expected one into a pass.
 */
#include "uidriver.h"

#include <QWidget>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "ui/popups.h"
#include "ui/window.h"

namespace kelmora {
namespace {

// Code under test that waits for a window which the test never acts on must still return.
void waitonunmatchedwindow() {
    // The titles differ, so after 50 ms the watcher gives up and closes "Blocking", which ends the
    // read() below.
    auto watch = test::whenwindow(
        test::titled("Never shown"), [](Window &) {}, 50);
    WindowOptions o;
    o.title = "Blocking";
    Window w({{buttonelem("OK")}}, o);
    std::string first = w.read().name; // no time limit: only the fallback can end it
    EXPECT_EQ(first, EV_CLOSED);
    EXPECT_TRUE(watch.timedout());
}

TEST(UiDriver, UnmatchedWatcherFailsTheTestAndClosesWindowsSoNothingHangs) {
    EXPECT_NONFATAL_FAILURE(waitonunmatchedwindow(), "no window matched within 50 ms");
    EXPECT_TRUE(openwindows().empty());
}

TEST(UiDriver, WatcherEndedBeforeAnyWindowFailsTheTest) {
    // The inner block destroys the watcher at once, long before its 5000 ms are over, and that
    // early end is reported as the failure.
    EXPECT_NONFATAL_FAILURE(
        {
            auto watch = test::whenwindow(
                test::titled("Later"), [](Window &) {}, 5000);
        },
        "no window matched before the watcher ended");
    auto cancelled = test::whenwindow(
        test::titled("Later"), [](Window &) {}, 5000);
    // A cancelled watcher may end unmatched without failing the test.
    cancelled.cancel();
}

TEST(UiDriver, EachWindowGoesToOneWatcherInOrder) {
    std::vector<std::string> seen;
    auto first = test::whenwindow(test::titled("Message"), [&](Window &w) {
        seen.push_back(test::textof(w, "OK") + " first");
        test::click(w, "OK");
    });
    auto second = test::whenwindow(test::titled("Message"), [&](Window &w) {
        seen.push_back(test::textof(w, "OK") + " second");
        test::presskey(w, Qt::Key_Return, "\r");
    });
    // Both watchers accept this title, yet the first box goes to the first watcher alone, which
    // leaves the second box for the other.
    win_popup_button("one", "OK");
    win_popup_button("two", "OK");
    EXPECT_EQ(seen, (std::vector<std::string>{"OK first", "OK second"}));
    EXPECT_TRUE(first.matched() && second.matched());
}

TEST(UiDriver, FindsWindowsByTitleNewestFirst) {
    WindowOptions a;
    a.title = "Desktops";
    Window older({{textelem("x", 0, 0, std::nullopt, "-old-")}}, a);
    Window newer({{textelem("y", 0, 0, std::nullopt, "-new-")}}, a);
    EXPECT_EQ(test::findwindow("Desktops"), &newer);
    // The closed window object still exists here but is no longer found, so the older one takes
    // its place.
    newer.close();
    EXPECT_EQ(test::findwindow("Desktops"), &older);
    EXPECT_EQ(test::findwindow("Nothing"), nullptr);
    EXPECT_NONFATAL_FAILURE(test::textof(older, "-missing-"), "no element \"-missing-\"");
}

} // namespace
} // namespace kelmora
