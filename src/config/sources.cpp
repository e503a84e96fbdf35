#include "config/sources.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include <QByteArray>
#include <QFileInfo>
#include <QUrl>
#include <QStringDecoder>

#include "base/text.h"
#include "base/tr.h"
#include "config/schema.h"
#include "platform/http.h"
#include "platform/localfile.h"

#ifdef _WIN32
#include <QtGlobal>
#include <windows.h>
#else
#include <langinfo.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace kelmora {

namespace {

LoaderHooks defaulthooks() {
    LoaderHooks h;
    h.places = [] { return fixedplaces(); };
    h.cachefolder = [] { return usercachefolder(); };
    h.now = [] { return static_cast<long long>(std::time(nullptr)); };
    return h;
}

void appendutf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

const char *const replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at i, or 0; `bad` gets the length of the maximal ill-formed
// prefix, which becomes one replacement character (the Unicode standard's practice).
std::size_t sequenceat(const std::string &s, std::size_t i, std::size_t &bad) {
    const auto b = static_cast<unsigned char>(s[i]);
    bad = 1;
    if (b < 0x80)
        return 1;
    int extra = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= s.size())
            return 0;
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF))
            return 0;
        bad = static_cast<std::size_t>(k) + 1;
    }
    return static_cast<std::size_t>(extra) + 1;
}

bool isutf8name(const std::string &n) { return n == "utf-8" || n == "utf8" || n == "utf_8" || n == "u8"; }
bool islatin1name(const std::string &n) {
    return n == "iso-8859-1" || n == "iso8859-1" || n == "iso_8859-1" || n == "latin-1" || n == "latin1" || n == "l1" ||
           n == "iso-ir-100" || n == "cp819" || n == "8859";
}
bool isasciiname(const std::string &n) { return n == "ascii" || n == "us-ascii" || n == "ansi_x3.4-1968"; }

// A charset that Qt knows (UTF-16, UTF-32, and more where Qt has ICU); none when it does not. Decoded a piece at
// a time, so that no UTF-16 copy of a whole large text is held.
std::optional<std::string> decodewithqt(const std::string &bytes, const std::string &charset) {
    QStringDecoder decoder(charset.c_str());
    if (!decoder.isValid())
        return std::nullopt;
    constexpr std::size_t piece = 64u << 10;
    std::string out;
    QString pending; // a high surrogate whose low half comes with the next piece
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        QString part = pending + decoder.decode(QByteArrayView(bytes.data() + at, static_cast<qsizetype>(n)));
        pending.clear();
        if (at + n < bytes.size() && !part.isEmpty() && part.back().isHighSurrogate()) {
            pending = part.back();
            part.chop(1);
        }
        out += part.toStdString();
    }
    return out;
}

std::string decodecharset(std::string bytes, const std::string &charset) {
    const std::string n = lowerascii(charset);
    if (isutf8name(n))
        return decodeutf8lossy(std::move(bytes));
    if (islatin1name(n))
        return latin1toutf8(std::move(bytes));
    if (isasciiname(n)) {
        std::string out;
        for (char c : bytes)
            out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string(replacement);
        return out;
    }
    if (auto text = decodewithqt(bytes, charset))
        return *text;
    return decodeutf8lossy(bytes);
}

} // namespace

LoaderHooks &loaderhooks() {
    static LoaderHooks hooks = defaulthooks();
    return hooks;
}

void resetloaderhooks() { loaderhooks() = defaulthooks(); }

#ifdef _WIN32
namespace {
// A variable's value in UTF-8, as every path in Kelmora; std::getenv would give it in the ANSI code page, which
// cannot hold every user's name. Empty when it is not set or set to nothing.
std::string environment(const char *name) { return qEnvironmentVariable(name).toStdString(); }
} // namespace
#endif

std::string homedirectory() {
#ifdef _WIN32
    return environment("USERPROFILE");
#else
    if (const char *h = std::getenv("HOME"); h && *h)
        return h;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
#endif
}

std::string usercachefolder() {
#ifdef _WIN32
    if (std::string p = environment("LOCALAPPDATA"); !p.empty())
        return p;
    return homedirectory();
#else
    // The base directory specification wants an absolute path; a relative one is ignored.
    if (const char *p = std::getenv("XDG_CACHE_HOME"); p && *p == '/')
        return p;
    const std::string home = homedirectory();
    return home.empty() ? std::string() : home + "/.cache";
#endif
}

std::vector<std::string> posixplaces(const std::string &home) {
    return {home + "/.config/Kelmora/kelmora.ini", "/etc/kelmora/kelmora.ini", "/usr/local/etc/kelmora/kelmora.ini"};
}

std::vector<std::string> fixedplaces() {
#ifdef _WIN32
    std::vector<std::string> places;
    // An empty value counts as not set: it would name \\Kelmora on the current drive, a folder any user may make.
    for (const char *var : {"APPDATA", "PROGRAMFILES", "PROGRAMFILES(x86)"})
        if (std::string v = environment(var); !v.empty())
            places.push_back(v + "\\Kelmora\\kelmora.ini");
    places.push_back("C:\\Program Files\\Kelmora\\kelmora.ini");
    return places;
#else
    return posixplaces(homedirectory());
#endif
}

Result<std::string> decodeutf8strict(std::string bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequenceat(bytes, i, bad);
        if (n == 0) {
            std::ostringstream text;
            text << "'utf-8' codec can't decode byte 0x" << std::hex
                 << static_cast<int>(static_cast<unsigned char>(bytes[i])) << std::dec << " in position " << i;
            return Result<std::string>::fail(configfailure("UnicodeDecodeError", text.str()));
        }
        i += n;
    }
    return Result<std::string>::ok(std::move(bytes));
}

std::string decodeutf8lossy(std::string bytes) {
    std::size_t valid = 0;
    for (std::size_t bad = 0, n = 0; valid < bytes.size() && (n = sequenceat(bytes, valid, bad)) != 0;)
        valid += n;
    if (valid == bytes.size())
        return bytes;
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequenceat(bytes, i, bad);
        if (n == 0) {
            out += replacement;
            i += bad;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

std::string latin1toutf8(std::string bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return bytes;
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes)
        appendutf8(out, static_cast<unsigned char>(c));
    return out;
}

std::optional<std::string> utf8tolatin1(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequenceat(text, i, bad);
        if (n == 0 || n > 2)
            return std::nullopt;
        const auto b = static_cast<unsigned char>(text[i]);
        const char32_t cp = n == 1 ? b : ((b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        if (cp > 0xFF)
            return std::nullopt;
        out += static_cast<char>(cp);
        i += n;
    }
    return out;
}

Result<std::string> decodesystem(std::string bytes) {
#ifdef _WIN32
    // The ANSI code page, strictly: a byte it has no character for is a decoding failure, not a guess.
    const UINT codepage = GetACP();
    if (codepage == CP_UTF8)
        return decodeutf8strict(std::move(bytes));
    if (bytes.empty())
        return Result<std::string>::ok(std::string());
    const int size = static_cast<int>(bytes.size());
    const int wide = MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (wide <= 0)
        return Result<std::string>::fail(configfailure(
            "UnicodeDecodeError", "the file is not in the system's code page (" + std::to_string(codepage) + ")"));
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), wide);
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, out.data(), n, nullptr, nullptr);
    return Result<std::string>::ok(std::move(out));
#else
    const char *codeset = nl_langinfo(CODESET);
    const std::string n = lowerascii(codeset ? codeset : "");
    // The C locale is taken as UTF-8, as every current desktop system does.
    if (n.empty() || isutf8name(n) || isasciiname(n))
        return decodeutf8strict(std::move(bytes));
    if (islatin1name(n))
        return Result<std::string>::ok(latin1toutf8(std::move(bytes)));
    QStringDecoder decoder(codeset, QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return decodeutf8strict(std::move(bytes));
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError())
        return Result<std::string>::fail(
            configfailure("UnicodeDecodeError", std::string("the file is not in the locale's encoding ") + codeset));
    return Result<std::string>::ok(text.toStdString());
#endif
}

std::string decodebody(std::string body, const std::string &contenttype) {
    std::istringstream parts(contenttype);
    std::string type, part;
    std::getline(parts, type, ';');
    std::optional<std::string> charset;
    while (std::getline(parts, part, ';')) {
        const std::size_t eq = part.find('=');
        if (eq != std::string::npos && lowerascii(trimbytes(part.substr(0, eq), " \t\"'")) == "charset")
            charset = trimbytes(part.substr(eq + 1), " \t\"'");
    }
    if (charset && !charset->empty())
        return decodecharset(std::move(body), *charset);
    if (lowerascii(type).find("text") != std::string::npos)
        return latin1toutf8(std::move(body));
    return decodeutf8lossy(std::move(body));
}

Result<std::string> readconfigfile(const std::string &path) {
    // Bounded as a download is. Only a regular file is read: a FIFO at one of the places searched would otherwise
    // hold the start for ever, and a device would be read without end.
    LocalFile file = readlocalfile(path, downloadmaxbytes);
    if (file.problem == LocalFile::Problem::TooLarge)
        return Result<std::string>::fail(configfailure(
            "OSError", "the file is larger than " + std::to_string(downloadmaxbytes) + " bytes (4 MiB)"));
    // A file that exists but cannot be read (a directory, no permission, no regular file) reads as empty.
    return decodesystem(file ? std::move(file.bytes) : std::string());
}

namespace {

// The loader's failures carry the whole message the user is shown.
Result<IniConfig> refused(std::string message) {
    return Result<IniConfig>::fail(Failure(FailureKind::Config, std::move(message)));
}

Result<IniConfig> fromfile(const std::optional<std::string> &location, ConfigSource *source) {
    std::string path;
    if (location && !location->empty()) {
        // QFileInfo follows symbolic links, so a link to a regular file counts as one.
        if (!QFileInfo(QString::fromStdString(*location)).isFile()) {
            return refused(unreadable() +
                           fill(translate("Configuration", "{location} does not exist!"), {{"location", *location}}));
        }
        path = *location;
    } else {
        for (const auto &place : loaderhooks().places()) {
            // Anything at a place stops the search, also a directory: several files are never merged.
            if (QFileInfo::exists(QString::fromStdString(place))) {
                path = place;
                break;
            }
        }
        if (path.empty()) {
            return refused(translate("Configuration", "Unable to read supplied configuration from any location!"));
        }
    }
    auto text = readconfigfile(path);
    std::shared_ptr<const std::string> held;
    if (text)
        held = std::make_shared<const std::string>(std::move(*text));
    if (source)
        *source = ConfigSource{path, held, LineEnds::Universal};
    auto config = held ? parseini(held, LineEnds::Universal) : Result<IniConfig>::fail(text.failure);
    if (!config) {
        return refused(fill(translate("Configuration", "Unable to read configuration file:\n{error_full}"),
                            {{"error_full", error_full(config.failure)}}));
    }
    return config;
}

ConfigDownload fromurl(const std::optional<std::string> &location, const std::optional<std::string> &username,
                       const std::optional<std::string> &password, bool verify) {
    if (!location || location->empty()) {
        return ConfigDownload{refused(translate("Configuration", "--config_type http defined, yet no URL provided in "
                                                                "--config_location parameter!")),
                              {},
                              0};
    }
    //: The failure's own text follows on the next line, as it is.
    const std::string failed = translate("Configuration", "Unable to read configuration from URL!\n");
    // Without a scheme libcurl would guess plain http, fetching the file unencrypted and unverified.
    const QString scheme = QString::fromStdString(*location).section(u':', 0, 0).toLower();
    if (location->find("://") == std::string::npos || (scheme != u"http" && scheme != u"https")) {
        return ConfigDownload{refused(failed + "the URL must begin with http:// or https://"), {}, 0};
    }
    HttpRequest rq;
    rq.url = *location;
    rq.verify = verify;
    rq.follow = true;
    rq.connect_ms = downloadconnectms;
    rq.read_ms = downloadtotalms;
    rq.total_ms = downloadtotalms;
    rq.maxbytes = downloadmaxbytes;
    if (username && !username->empty() && password && !password->empty()) {
        // Basic authentication is defined on ISO-8859-1; other characters would reach the server garbled.
        rq.username = utf8tolatin1(*username);
        rq.password = utf8tolatin1(*password);
        if (!rq.username || !rq.password) {
            return ConfigDownload{
                refused(failed + (rq.username ? "the password" : "the user name") +
                        " holds a character outside ISO-8859-1, which basic authentication cannot send; "
                        "nothing was sent"),
                {},
                0};
        }
    }
    HttpClient client;
    auto response = client.perform(rq);
    if (!response) {
        return ConfigDownload{refused(failed + response.failure.text), {}, 0, true};
    }
    // The body becomes the text, which the parsed configuration then shares: one copy of it in all.
    auto text = std::make_shared<const std::string>(decodebody(std::move(response->body), response->contenttype));
    auto config = parseini(text, LineEnds::Newline);
    if (!config) {
        std::string why = config.failure.text;
        if (response->status >= 400)
            why += " (the server answered " + std::to_string(response->status) +
                   (response->reason.empty() ? "" : " " + response->reason) + ")";
        return ConfigDownload{refused(failed + why), std::move(text), response->status};
    }
    return ConfigDownload{std::move(config), std::move(text), response->status};
}

} // namespace

Result<IniConfig> obtainconfig(const ConfigRequest &request, ConfigSource *source) {
    if (request.type == "http") {
        ConfigDownload d = downloadconfig(request);
        if (source)
            *source = ConfigSource{shownurl(request.location.value_or("")), d.text, LineEnds::Newline};
        return d.config;
    }
    return fromfile(request.location, source);
}

std::string shownurl(const std::string &url) {
    return QUrl(QString::fromStdString(url)).adjusted(QUrl::RemoveUserInfo).toString().toStdString();
}

ConfigDownload downloadconfig(const ConfigRequest &request) {
    return fromurl(request.location, request.username, request.password, request.verify);
}

} // namespace kelmora
