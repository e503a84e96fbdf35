#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/settings.h"

namespace kelmora {

// The entries of a connection file, keys in lower case, in file order.
using ConnEntries = OrderedMap<std::string>;

// The proxy address the viewer should use: "http://" + the redirect for the ticket's address (its first 7
// characters dropped, lower-cased) when the table has one, else the ticket's value unchanged.
std::string rewriteproxy(const std::string &proxy, const std::map<std::string, std::string> &conv);

// A ticket value in its text form: text as it is, numbers in decimal, nothing for null.
std::string ticketvaluetext(const nlohmann::ordered_json &value);

// Whether the viewer's key-file parser reads a key back as written: letters, digits, "-", "_" and "." (every
// key a cluster sends). A line break, "[", "]", "=" or an outer blank would add a key, refuse the whole file or
// change the key.
bool writablekey(const std::string &key);

// The ticket's entries in its order, the proxy rewritten in place, then the additional parameters
// (replacing a present key in its position, appending a new one). An entry that the viewer could not read
// back as written is left out: a key that is not writable, or a value holding a NUL character, for which the
// key file has no escape. `skipped`, when given, gets one readable line per left-out entry, naming its key
// (made printable and cut short), never its value.
// `policy`, when given, holds the group's device entries: they come after the ticket's and before the additional
// parameters, which win where both set a key.
ConnEntries connentries(const nlohmann::ordered_json &ticket, const std::map<std::string, std::string> &conv,
                        const std::optional<TextMap> &addl, std::vector<std::string> *skipped = nullptr,
                        const ConnEntries *policy = nullptr);

// The text handed to the viewer: "[virt-viewer]", one "key = value" line per entry, an empty line. Every
// value stays on its one line: a line feed or carriage return inside it is written as the key file's
// own escape ("\n", "\r"), which the viewer turns back into the character; nothing else is changed.
std::string conntext(const ConnEntries &entries);

// The same text with the one-time password hidden, for showing on screen.
std::string conntextmasked(const ConnEntries &entries);

// The viewer's argument list; the last argument "-" makes it read the file from its standard input.
std::vector<std::string> viewerargs(const std::string &vvcmd, bool kiosk, bool viewer_kiosk, bool fullscreen);

// The viewer command from the output of "ftype VirtViewer.vvfile": the first field of the associated open
// command, double quotes removed. None when there is no such field.
std::optional<std::string> parseassociation(const std::string &output);

} // namespace kelmora
