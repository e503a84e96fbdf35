#pragma once

// Helpers for tests of code that opens and reads its own windows. They drive real Qt widgets with real
// events (mouse press and release, key press and release, a close from the title bar), so what the code
// under test reads is what a user would have produced.
//
// Typical use, before calling the blocking code:
//
//     auto box = test::whenwindow(test::titled("Message"), [](Window &w) { test::click(w, "OK"); });
//     win_popup_button("Saved", "OK");   // returns once the watcher has clicked "OK"
//     EXPECT_TRUE(box.matched());
//
// Every watcher has a time limit: when no window matches in time it fails the test and closes every open
// window from its title bar (again and again, for a while), so that the blocking code returns instead of
// hanging the test run.

#include <functional>
#include <memory>
#include <string>

#include "ui/window.h"

namespace kelmora::test {

using Match = std::function<bool(Window &)>;
using Act = std::function<void(Window &)>;

// A pending watcher. Keep it alive until the blocking call has returned; when it is destroyed without
// having matched (and without cancel()), the test fails with "no window matched".
class [[nodiscard]] Watch {
  public:
    struct State;
    explicit Watch(std::shared_ptr<State> state);
    Watch(Watch &&) noexcept;
    Watch &operator=(Watch &&) noexcept;
    ~Watch();

    bool matched() const;  // the window appeared and act() has run
    bool timedout() const; // the time limit ran out first (the test has failed)
    void cancel();         // stop watching; no failure if nothing matched

  private:
    std::shared_ptr<State> state_;
};

// Polls openwindows() every few milliseconds while the code under test runs its event loop. The first open
// window that matches and that no other watcher took yet is handed to act(), once. limit_ms bounds the wait.
Watch whenwindow(Match match, Act act, int limit_ms = 5000);

// Matchers.
Match titled(const std::string &title);     // the window's title is exactly this
Match having(const std::string &keyortext); // the window has this element (key, or keyless button text)

// The newest open window with this title, or nullptr.
Window *findwindow(const std::string &title);

// What an element shows: a text's or button's text, an input's text, a drop-down's current entry, a
// multiline's text. Fails the test and gives "" when the element does not exist.
std::string textof(Window &w, const std::string &keyortext);
// Whether the element is enabled; false (and a failed test) when it does not exist.
bool isenabled(Window &w, const std::string &keyortext);

// A left-button mouse press and release at the element's centre. Disabled elements ignore it, as on screen.
void click(Window &w, const std::string &keyortext);
// Gives the element the keyboard focus and types text into it, one key press and release per character.
void typetext(Window &w, const std::string &key, const std::string &text);
// One key press and release (Qt::Key code, and the text it carries, "" for special keys) sent to the element
// named by key, or to the window's focus widget when key is empty (the window itself when nothing has focus).
void presskey(Window &w, int qtkey, const std::string &text = {}, const std::string &key = {});
// Moves the keyboard focus as the Tab key does (backwards for Shift+Tab when back is true).
void tab(Window &w, bool back = false);
// The user picks value in the drop-down key (fails the test when it is not listed).
void pick(Window &w, const std::string &key, const std::string &value);
// Closes the window as its title bar's close button does: a real close event from the window system.
void closebytitlebar(Window &w);

// Runs the event loop until cond() holds or limit_ms has passed; returns cond().
bool waituntil(const std::function<bool()> &cond, int limit_ms = 2000);
// Runs the event loop for ms milliseconds.
void pump(int ms);

} // namespace kelmora::test
