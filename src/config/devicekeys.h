#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// The viewer's connection-file keys and values that the device and screen policy reads and writes, checked as
// the viewer (virt-viewer 11, spice-gtk 0.42) reads them.

// The hotkey actions the viewer knows, in the order of its own documentation.
const std::vector<std::string> &hotkeynames();

// Why the viewer would refuse a `usb-filter` value, or nothing when it parses: rules
// "class,vendor,product,version,allow" joined by "|", each number decimal or 0x-hexadecimal, -1 for any.
std::optional<std::string> usbfilterproblem(const std::string &filter);

// `monitors`: "all" (empty list) or client monitor numbers from 1, comma-separated, none twice. None when
// malformed, with the reason in `why`.
std::optional<std::vector<int>> parsemonitors(const std::string &text, std::string &why);

// The viewer's `monitor-mapping` for a list of client monitors: guest display i+1 on monitors[i].
std::string monitormapping(const std::vector<int> &monitors);

// A comma-separated list of hotkey actions, blanks around each ignored. None when one is unknown, named in
// `why`.
std::optional<std::vector<std::string>> parsehotkeylist(const std::string &text, std::string &why);

} // namespace kelmora
