#pragma once

#include <functional>
#include <string>

#include "base/settings.h"
#include "config/ini.h"

namespace kelmora {

// Fills `settings` and its host groups from a parsed configuration. The first fatal problem ends the fill
// with its message as the failure's text; a bad knock sequence only skips that key, told through `notice`.
Result<Done> applyschema(const IniConfig &config, Settings &settings,
                         const std::function<void(const std::string &)> &notice);

// The refusal of a malformed value: it names the section, the key and the value (hidden for secrets).
std::string malformedmessage(const std::string &section, const std::string &key, const std::string &value,
                             const Failure &failure);

// The first line of every refusal of a configuration that was found but cannot be used, in the user's language.
std::string unreadable();

} // namespace kelmora
