#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "ui/window.h"

namespace kelmora {

// getvms for the session of G, its failure told: a connection failure or read time-out as one line on standard
// output, anything else in a message box. None after a failure or without a session.
std::optional<Json> offeredvms(bool listonly);

// The desktop list window's rows for a list of guest records.
Layout setvmlayout(const Json &vms);

// Runs the desktop list window until logout or close.
void showvms();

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

} // namespace kelmora
