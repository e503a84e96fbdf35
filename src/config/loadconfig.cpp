#include "config/loadconfig.h"

#include <cstdio>
#include <vector>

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
                     kept.failure.text.c_str());
}

Result<Settings> loadhttp(const ConfigRequest &request, const Settings &base, const Notice &notice) {
    ConfigDownload download = downloadconfig(request);
    // Notices of a text that is then set aside for the kept copy are not shown.
    std::vector<std::string> notices;
    Result<Settings> loaded = fill(download.config, base, [&](const std::string &m) { notices.push_back(m); });
    const std::string folder = loaderhooks().cachefolder ? loaderhooks().cachefolder() : std::string();
    const bool located = request.location && !request.location->empty() && !folder.empty();
    const long long now = loaderhooks().now ? loaderhooks().now() : 0;
    const std::string path = located ? keptconfigpath(folder, *request.location) : std::string();

    // An error status is a failed download even when its body happens to load.
    if (loaded && download.status < 400) {
        for (const auto &m : notices)
            notice(m);
        if (located)
            remember(path, download, *loaded, now);
        return loaded;
    }
    if (located) {
        if (auto kept = readkeptconfig(path, now)) {
            std::vector<std::string> keptnotices;
            Result<Settings> fromkept = fill(parseini(std::move(kept->text), LineEnds::Newline), base,
                                             [&](const std::string &m) { keptnotices.push_back(m); });
            if (fromkept) {
                const std::string why = loaded ? "the server answered " + std::to_string(download.status)
                                               : firstreason(loaded.failure.text);
                std::fprintf(stderr,
                             "Warning: the configuration server could not be reached (%s); starting from the "
                             "configuration kept from %s\n",
                             why.c_str(), localminute(kept->fetched).c_str());
                std::fflush(stderr);
                fromkept->config_kept_from = kept->fetched;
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

Result<Settings> loadconfig(const ConfigRequest &request, const Settings &base, const Notice &notice) {
    if (request.type == "http")
        return loadhttp(request, base, notice);
    return fill(obtainconfig(request), base, notice);
}

} // namespace kelmora
