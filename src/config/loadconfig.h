#pragma once

#include <functional>
#include <string>

#include "base/failure.h"
#include "base/settings.h"
#include "config/sources.h"

namespace kelmora {

// Reads the configuration (file or HTTP(S)) into settings, starting from `base`. A failure's text is the whole
// message for the user; problems that do not stop the load (a bad knock sequence) go to `notice` as they
// are met, so the caller can show them in the order they arose.
// `source` (when given) is told what text was loaded (or failed to load) and where it came from: for a start from
// the kept copy, the copy's text.
Result<Settings> loadconfig(const ConfigRequest &request, const Settings &base,
                            const std::function<void(const std::string &)> &notice, ConfigSource *source = nullptr);

} // namespace kelmora
