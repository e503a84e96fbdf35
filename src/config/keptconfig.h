#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace kelmora {

struct ConfigRequest; // config/sources.h

// The last configuration downloaded from a URL that loaded without error, kept so that a kiosk can start while
// its configuration server is down, when the served text allows it (`config_max_age`). The copy holds exactly
// what the server served (a token included); never the basic-authentication credentials, nor the URL itself.
struct KeptConfig {
    std::string text;
    long long fetched = 0; // seconds since the epoch
    long long maxage = 0;  // seconds
};

// Where the copy of a URL's configuration lives: "{cache}/kelmora/config-{hash}.kept", the hash a SHA-256 of the
// URL without any user name and password in it and of the basic-authentication user name (`user`, empty when none
// is sent): other credentials never get the copy kept for these.
std::string keptconfigpath(const std::string &cachefolder, const std::string &url, const std::string &user);

// The user name a download of this request sends: --config_username when both it and the password are given,
// else the one inside the URL, else empty.
std::string downloaduser(const ConfigRequest &request);


// Writes the copy atomically (a private temporary file renamed over the old copy), mode 0600 in a folder of mode
// 0700. The failure's text says what went wrong. The text is written from where it is held, without a copy.
// A folder that is not this user's own, or that other users can write (or a link in its place), is refused: the
// failure's cause is then "Unsafe". The same holds for reading, also for the copy itself.
Result<Done> keepconfig(const std::string &path, std::string_view text, long long fetched, long long maxage);

// Removes the copy, if any.
void forgetconfig(const std::string &path);

// Reads the copy back. Fails when there is none, when it is damaged (its SHA-256 does not match), or when at
// `now` it is older than its maximum age (a copy up to 5 minutes in the future is taken, for clocks that were
// set back a little; anything further is refused).
Result<KeptConfig> readkeptconfig(const std::string &path, long long now);

// "2026-12-14 08:03": a time in the local time zone, to the minute.
std::string localminute(long long seconds);

} // namespace kelmora
