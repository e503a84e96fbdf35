#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QBoxLayout;
class QScrollArea;
class QWidget;

namespace kelmora {

// Layouts are plain data so that the functions that build them can be tested without a display.
enum class ElementType { Text, Input, Combo, Button, Image, Multiline, Column, Separator };

struct Font {
    std::string family; // empty: the toolkit's default family
    int size = 0;       // points; 0: the toolkit's default size
    bool operator==(const Font &) const = default;
};

struct Element {
    ElementType type = ElementType::Text;
    std::string key;                 // buttons without a key report their text
    std::string text;                // text, input default, button text, image path, multiline text
    std::vector<std::string> values; // drop-down entries (text is the shown one)
    int width = 0;                   // size in characters; 0: natural size
    int height = 0;                  // rows; 0: natural size
    std::optional<Font> font;
    bool centred = false;
    int maxwidth = 0;         // text: at most this many characters wide; longer text is cut with "...", and the whole
                              // text becomes its tool tip and accessible description
    std::optional<char> mask; // input: shown instead of every character
    bool readonly = false;
    bool disabled = false;
    bool bindreturn = false;                // button: pressed by Return (and the keypad's Enter), one event
    std::vector<std::vector<Element>> rows; // column: its rows
};
using Row = std::vector<Element>;
using Layout = std::vector<Row>;

// Shorthands for building layouts.
Element textelem(std::string text, int width = 0, int height = 0, std::optional<Font> font = std::nullopt,
                 std::string key = {}, bool centred = false);
Element inputelem(std::string key, std::string text = {}, std::optional<Font> font = std::nullopt);
Element comboelem(std::string key, std::vector<std::string> values, std::string current,
                  std::optional<Font> font = std::nullopt);
Element buttonelem(std::string text, std::string key = {}, std::optional<Font> font = std::nullopt);
// A button that reports its English text as its event in every language: callers compare events with the
// English texts. `shown` is the text in the user's language (translate()); the key is set only when it differs,
// so an English window is built exactly as before.
Element namedbutton(const std::string &english, std::string shown, std::optional<Font> font = std::nullopt);
Element imageelem(std::string path);
Element multilineelem(std::string text, int width, int height, std::string key = {});
Element columnelem(std::vector<Row> rows);
Element separatorelem();

class Window;

struct WindowOptions {
    std::string title;
    bool titlebar = true;
    bool ontop = false;
    bool resizable = true;
    bool keyevents = false; // report key presses as events
    std::optional<std::string> icon;
    std::optional<std::pair<int, int>> size; // pixels; none: natural size
    // A popup's window: the popup is transient for it, so that window managers and compositors keep it above
    // that window, and with `centred` it opens centred over it.
    const Window *owner = nullptr;
    bool centred = false; // opens centred over the owner, or over the screen when there is none
    // On Wayland, the window takes whatever size the compositor gives it (a kiosk compositor's whole screen) and
    // keeps its content at its own size in the middle; a compositor places a window's popups over the window, so
    // they then open over that content. Elsewhere nothing changes.
    bool fillscreen = false;
    // Where the window's inside (without the window manager's frame) opens, in pixels; set before it is shown, so
    // that it never appears elsewhere first.
    std::optional<std::pair<int, int>> position;
};

// Event names besides element keys and button texts.
inline const std::string EV_CLOSED = "closed";       // the window was closed by the user
inline const std::string EV_TIMEOUT = "__TIMEOUT__"; // read() ran out of time

struct Event {
    std::string name;
    std::map<std::string, std::string> values; // every input, drop-down and multiline by key
};

// The rows of a window's column. A row's widgets are made only when the row comes into view (or when one of its
// elements is asked for by key), so a column of a thousand rows costs about what the rows on the screen cost;
// rows of one shape have one height, measured once.
class ColumnRows {
  public:
    virtual ~ColumnRows() = default;
    virtual int count() const = 0;
    // Which rows take room; the others are left out as if they were not there.
    virtual void setshown(const std::vector<bool> &shown) = 0;
    virtual int top(int row) const = 0; // in the column's content, in pixels
    virtual int height(int row) const = 0;
    virtual bool built(int row) const = 0;
    virtual const std::vector<QWidget *> &widgets(int row) const = 0; // empty until the row is made
    virtual QScrollArea *area() const = 0;
    // Called with each row's widgets as they are made (after those made already, which are not told again).
    virtual void onbuilt(std::function<void(int row, const std::vector<QWidget *> &widgets)> fn) = 0;
};

// A real window built from a layout, shown at once.
class Window {
  public:
    Window(const Layout &layout, const WindowOptions &options);
    ~Window(); // closes the window
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // The next event; waits at most timeout_ms (none: no limit). Runs the toolkit's event loop meanwhile.
    Event read(std::optional<int> timeout_ms = std::nullopt);
    void update(const std::string &key, const std::string &text);
    void setenabled(const std::string &key, bool enabled);
    void bringtofront();
    void focus(const std::string &key); // the keyboard focus to an element
    void close();
    bool isclosed() const;

    // For tests and the window layer's own use.
    QWidget *widget() const;
    // By key, or a keyless button by its text; a column row not made yet is made now.
    QWidget *element(const std::string &keyortext) const;
    bool haskey(const std::string &keyortext) const; // whether element() would find one, without making it
    ColumnRows *column() const;                       // the first column, if the layout has one
    QBoxLayout *box() const; // the box of the layout's rows (inside the window, which may hold it centred)
    const WindowOptions &options() const;

    struct Impl;

  private:
    void updateelement(const std::string &key, const std::string &text);
    std::unique_ptr<Impl> d;
};

// Puts `w` right after `after` in their window's Tab order, also when `after` takes no focus itself (Qt's
// setTabOrder passes over such widgets).
void taborder(QWidget *after, QWidget *w);

// The event name of a key press: its text when printable, else "special {Qt key code}".
std::string keyeventname(int key, const std::string &text);

// Whether an event is the Return key or the keypad's Enter, under any of the names they arrive by.
bool isreturnevent(const std::string &name);

// Runs the event loop, user input held back, until the window system reports the window exposed (only then does
// Qt paint it), for at most limit_ms: a window manager that never maps it must not hold the caller.
void waitexposed(Window &w, int limit_ms);

// Windows open right now, oldest first; lets tests reach a window that the code under test made.
std::vector<Window *> openwindows();

} // namespace kelmora
