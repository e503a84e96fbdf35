#include "config/loadconfig.h"

#include "config/schema.h"

namespace kelmora {

Result<Settings> loadconfig(const ConfigRequest &request, const Settings &base,
                            const std::function<void(const std::string &)> &notice) {
    auto config = obtainconfig(request);
    if (!config)
        return Result<Settings>::fail(config.failure);
    // Filled apart and handed back whole, so a failed load leaves the caller's settings as they were.
    Settings filled = base;
    auto applied = applyschema(*config, filled, notice);
    if (!applied)
        return Result<Settings>::fail(applied.failure);
    return Result<Settings>::ok(std::move(filled));
}

} // namespace kelmora
