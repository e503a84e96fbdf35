#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/settings.h"

namespace kelmora {

// A group's device and screen policy turned into what the viewer reads: connection-file entries, a settings
// file of the viewer's own for this one run, and the hotkeys a kiosk switches off.

// The connection-file entries the policy sets, in file order: enable-usbredir, enable-usb-autoshare, usb-filter,
// enable-smartcard. [AdditionalParameters] is applied after them and wins where both set a key.
OrderedMap<std::string> policyentries(const DevicePolicy &policy);

// The text of the viewer's settings file for `monitors` and `clipboard` ([fallback] serves every guest), or none
// when the policy sets neither and the viewer's own settings stay in use.
std::optional<std::string> viewersettingstext(const DevicePolicy &policy);

// The hotkeys a kiosk viewer must not obey: release-cursor and toggle-fullscreen unless the group keeps its
// escape keys, then the group's further ones. Empty: the file and the arguments stay as they are.
std::vector<std::string> kioskhotkeysoff(const DevicePolicy &policy);

// The entries without the switched-off hotkeys. The viewer takes its hotkeys from the connection file and drops
// every binding it had before reading it, so a hotkey left in the file would come back.
OrderedMap<std::string> withouthotkeys(const OrderedMap<std::string> &entries, const std::vector<std::string> &off);

// The viewer's hotkey option for a kiosk whose keys are switched off: every hotkey the file still binds, so
// that the option and the file agree; "--hotkeys=" followed by them. None when nothing is switched off or nothing
// is left to bind.
std::optional<std::string> hotkeyoption(const OrderedMap<std::string> &entries, const std::vector<std::string> &off);

// Makes a folder of its own below `base` holding virt-viewer/settings with `text`, for the viewer's
// XDG_CONFIG_HOME, so that the user's own viewer settings are neither read nor changed. Folders of earlier runs
// older than a day are removed on the way. The folder's path, or the failure.
Result<std::string> makeviewerconfig(const std::string &base, const std::string &text);

// Where those folders go: the user's runtime folder when there is one, else the temporary folder.
std::string viewerconfigbase();

} // namespace kelmora
