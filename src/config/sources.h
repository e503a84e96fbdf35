#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/ini.h"

namespace kelmora {

// Where the loader looks; tests point the fixed places into a temporary tree.
struct LoaderHooks {
    std::function<std::vector<std::string>()> places; // the fixed places, in search order
    std::function<std::string()> cachefolder;         // where downloaded configurations are kept
    std::function<long long()> now;                   // seconds since the epoch
};
LoaderHooks &loaderhooks();
void resetloaderhooks();

// The fixed places of the running system (Windows: from APPDATA, PROGRAMFILES...; POSIX: below).
std::vector<std::string> fixedplaces();
std::vector<std::string> posixplaces(const std::string &home);
std::string homedirectory();

// Limits of the configuration download: a configuration is a few kilobytes.
inline constexpr long downloadconnectms = 10000;
inline constexpr long downloadtotalms = 30000;
inline constexpr std::size_t downloadmaxbytes = 4u << 20;

// Decoding. Strict UTF-8 fails on the first bad byte; the lossy form turns each bad sequence into U+FFFD. Bytes
// that are already what the decoding gives are handed back as they are, without a second copy of the text.
Result<std::string> decodeutf8strict(std::string bytes);
std::string decodeutf8lossy(std::string bytes);
std::string latin1toutf8(std::string bytes);
// UTF-8 text to ISO-8859-1 bytes; a character beyond U+00FF fails.
std::optional<std::string> utf8tolatin1(const std::string &text);
// A file's bytes in the system's default encoding (the locale's, normally UTF-8).
Result<std::string> decodesystem(std::string bytes);
// A response body by its Content-Type: the named charset; a text type without one as ISO-8859-1;
// anything else (also no Content-Type, or an unknown charset) as UTF-8.
std::string decodebody(std::string body, const std::string &contenttype);

// The text of a file, decoded; a file that exists but cannot be read gives the empty text.
Result<std::string> readconfigfile(const std::string &path);

// Where the configuration comes from: the command line's four options, the last one turned round.
struct ConfigRequest {
    std::optional<std::string> location;
    std::string type = "file"; // "file" or "http"
    std::optional<std::string> username, password;
    bool verify = true; // check the configuration server's certificate (false with --ignore_ssl)
};

// Where a configuration text was read from, the text itself as the reader took it, and how its lines end: what a
// report shows of the configuration that was loaded, without reading it a second time.
struct ConfigSource {
    std::string place;                       // the file's path, or the URL without user name and password
    std::shared_ptr<const std::string> text; // null when nothing was read
    LineEnds ends = LineEnds::Universal;
};

// Obtains and parses the configuration text. A failure's text is the whole message for the user. `source` (when
// given) is told where the text came from and what it was, also when it did not load.
Result<IniConfig> obtainconfig(const ConfigRequest &request, ConfigSource *source = nullptr);

// A URL as it may be shown: without a user name and password.
std::string shownurl(const std::string &url);

// A download of the configuration: the parsed text (or the failure, its text the whole message), the decoded
// text itself (shared with the parsed configuration; null when no answer came) and the HTTP status of the answer
// (0 when none came).
struct ConfigDownload {
    Result<IniConfig> config;
    std::shared_ptr<const std::string> text;
    long status = 0;
    bool noanswer = false; // the request went out and no whole answer came back (connection, time-out, TLS)
};
ConfigDownload downloadconfig(const ConfigRequest &request);

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache (Windows: %LOCALAPPDATA%).
std::string usercachefolder();

} // namespace kelmora
