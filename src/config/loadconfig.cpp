#include "config/loadconfig.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "base/redact.h"
#include "config/keptconfig.h"
#include "config/schema.h"

namespace kelmora {
namespace {

using Notice = std::function<void(const std::string &)>;

// Filled apart and handed back whole, so a failed load leaves the caller's settings as they were.
Result<Settings> fill(const Result<IniConfig> &config, const Settings &base, const Notice &notice) {
    if (!config)
        return Result<Settings>::fail(config.failure);
    Settings filled = base;
    auto applied = applyschema(*config, filled, notice);
    if (!applied)
        return Result<Settings>::fail(applied.failure);
    return Result<Settings>::ok(std::move(filled));
}

std::string firstreason(const std::string &message) {
    // The download's message is "Unable to read configuration from URL!\n{reason}".
    const auto nl = message.find('\n');
    return nl == std::string::npos ? message : message.substr(nl + 1, message.find('\n', nl + 1) - nl - 1);
}

// A download whose server opts in is kept; one that no longer opts in takes its old copy with it.
void remember(const std::string &path, const ConfigDownload &download, const Settings &loaded, long long now) {
    if (loaded.config_max_age <= 0) {
        forgetconfig(path);
        return;
    }
    auto kept = keepconfig(path, download.text ? std::string_view(*download.text) : std::string_view(), now,
                           loaded.config_max_age);
    if (!kept)
        std::fprintf(stderr, "Warning: the configuration could not be kept for use while its server is down: %s\n",
                     loggable(kept.failure.text).c_str());
}

// Whether the kept copy stands in for this download: only when the server could not be reached at all (no
// connection, a time-out, a TLS failure, an answer broken off) or a gateway in front of it says so (502, 503,
// 504). Any other answer is the server's own word, told as it is: a refusal (401, 403) may be a revoked access, a
// 404 a withdrawn configuration, and a page that is no configuration is no outage.
bool unreachable(const ConfigDownload &download) {
    return download.noanswer || download.status == 502 || download.status == 503 || download.status == 504;
}

Result<Settings> loadhttp(const ConfigRequest &request, const Settings &base, const Notice &notice,
                          ConfigSource *source) {
    ConfigDownload download = downloadconfig(request);
    if (source)
        *source = ConfigSource{shownurl(request.location.value_or("")), download.text, LineEnds::Newline};
    // Notices of a text that is then set aside for the kept copy are not shown.
    std::vector<std::string> notices;
    Result<Settings> loaded = fill(download.config, base, [&](const std::string &m) { notices.push_back(m); });
    const std::string folder = loaderhooks().cachefolder ? loaderhooks().cachefolder() : std::string();
    const bool located = request.location && !request.location->empty() && !folder.empty();
    const long long now = loaderhooks().now ? loaderhooks().now() : 0;
    const std::string path =
        located ? keptconfigpath(folder, *request.location, downloaduser(request)) : std::string();

    // An error status is a failed download even when its body happens to load.
    if (loaded && download.status < 400) {
        for (const auto &m : notices)
            notice(m);
        if (located)
            remember(path, download, *loaded, now);
        return loaded;
    }
    if (located && unreachable(download)) {
        auto kept = readkeptconfig(path, now);
        if (!kept && kept.failure.cause == "Unsafe") {
            std::fprintf(stderr, "Warning: the kept configuration is not used: %s\n",
                         loggable(kept.failure.text).c_str());
            std::fflush(stderr);
        }
        if (kept) {
            std::vector<std::string> keptnotices;
            const long long fetched = kept->fetched;
            auto keptext = std::make_shared<const std::string>(std::move(kept->text));
            Result<Settings> fromkept = fill(parseini(keptext, LineEnds::Newline), base,
                                             [&](const std::string &m) { keptnotices.push_back(m); });
            if (fromkept) {
                if (source)
                    *source = ConfigSource{shownurl(*request.location) + " (the copy kept from " +
                                               localminute(fetched) + ")",
                                           keptext, LineEnds::Newline};
                const std::string why = download.noanswer ? firstreason(loaded.failure.text)
                                                          : "the server answered " + std::to_string(download.status);
                std::fprintf(stderr,
                             "Warning: the configuration server could not be reached (%s); starting from the "
                             "configuration kept from %s\n",
                             loggable(why).c_str(), localminute(fetched).c_str());
                std::fflush(stderr);
                fromkept->config_kept_from = fetched;
                for (const auto &m : keptnotices)
                    notice(m);
                return fromkept;
            }
        }
    }
    for (const auto &m : notices)
        notice(m);
    return loaded;
}

} // namespace

Result<Settings> loadconfig(const ConfigRequest &request, const Settings &base, const Notice &notice,
                            ConfigSource *source) {
    if (request.type == "http")
        return loadhttp(request, base, notice, source);
    return fill(obtainconfig(request, source), base, notice);
}

} // namespace kelmora
