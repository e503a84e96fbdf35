#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "ui/window.h"

namespace kelmora {

// getvms for the session of G, its failure told: a connection failure or read time-out as one line on standard
// output, anything else in a message box. None after a failure or without a session.
std::optional<Json> offeredvms(bool listonly);

// The desktop list window's rows for a list of guest records.
Layout setvmlayout(const Json &vms);

// How the desktop list ended.
enum class ListEnd {
    Left,   // logged out or closed
    Failed, // nothing to show (the list could not be read, or it is empty), or in an unattended run an action failed
};

// Runs the desktop list window until logout or close. In an unattended run (see messageboxlimit) a failed action
// ends it too: no one may be there to try again, and a new run starts from a fresh login.
ListEnd showvms();

// What a row shows for a guest record: the state text and the "Connect" button.
struct ShownState {
    std::string state;
    bool connect = true;       // enabled in a new layout
    bool updatesbutton = true; // an in-place update sets the button; false leaves it as it was
};
ShownState shownstate(const Json &rec);

// The vmid as written in element keys ("105"), from a record; empty when the record has no usable id.
std::string vmidtext(const Json &rec);

// The id cut out of an event key such as "-CONN|105-".
std::string idfromkey(const std::string &key);

// Two summary lists are equal when they have the same length and the same vmid, name and node in
// every position; a failed fetch (none) equals nothing.
bool samesummary(const std::optional<Json> &a, const std::optional<Json> &b);

// Applies the state rules to an open window, row by row; rows that the window lacks are skipped.
void updaterows(Window &window, const Json &vms);

// Type to find in an open desktop list window: a find line, hidden until the person types (or presses Ctrl+F),
// shows only the rows whose name or vmid holds the typed text, ignoring case and accents. Escape clears it,
// Return in it connects when exactly one desktop is shown, Up and Down move between the rows' buttons.
// With an empty filter the window is exactly as built.
class DesktopFinder {
  public:
    DesktopFinder(Window &window, const Json &vms); // vms: the records the window was built from
    ~DesktopFinder();
    DesktopFinder(const DesktopFinder &) = delete;
    DesktopFinder &operator=(const DesktopFinder &) = delete;

    // A key press the window reported (its event name); true when it was one of ours.
    bool key(const std::string &eventname);

    // Shows the rows that match text (the find line shows it; empty hides the line).
    void setfilter(const std::string &text);
    std::string filter() const;
    int shown() const; // desktop rows shown

    // What a rebuild carries over to the new window: the filter, the focused element (by key, "Logout", or
    // the find line), the rows at the top of the visible part of the list with their distance from it, and
    // where the window is on the screen.
    struct Place {
        std::string filter;
        int cursor = 0;
        std::string focus;
        std::vector<std::pair<std::string, int>> top; // vmid, pixels from the top of the visible part
        std::optional<std::pair<int, int>> position;
    };
    Place place() const;
    void restore(const Place &place);

    // Keeps the keyboard focus in the row it was in when an in-place update disables the focused button.
    std::string focuskey() const;
    void refocus(const std::string &key);

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};

// The find line's key, as place().focus names it.
inline const std::string FINDKEY = "-FIND-";

} // namespace kelmora
