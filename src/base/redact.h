#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// What leaves the process as a log line or a report holds no credential, whatever a server sent back: the
// values the program itself holds (an API token's secret, a password, a login ticket, a CSRF token, a SPICE
// password) are remembered as they come into use, and every text written to a log passes through redact().

// Remembers a value that must never be written. Values shorter than 4 bytes are not remembered: they would hide
// ordinary words and are no secret worth the name.
void remembersecret(std::string_view value);

// The text with every remembered value, and everything that has the form of a credential of the cluster's API
// (an "Authorization" or "Cookie" header's value, a "PVEAPIToken=..." or "PVEAuthCookie=..." value, a login
// ticket "PVE:user@realm:...", a CSRF token, a SPICE proxy ticket "pvespiceproxy:...", a "password" field),
// replaced by "(hidden)".
std::string redact(std::string_view text);

// The text with its control characters written out ("\n", "\r", "\t", "\x1b" ...), so that text from outside
// cannot start a line of its own in a log, or move the cursor on a terminal. Newlines are kept when `keepnewlines`.
std::string escapecontrols(std::string_view text, bool keepnewlines = false);

// Both: what a log line may hold of a text that came from outside.
inline std::string loggable(std::string_view text) { return escapecontrols(redact(text)); }

// Forgets every remembered value; for tests.
void forgetsecrets();

} // namespace kelmora
