#pragma once

#include <functional>
#include <string>

#include "base/settings.h"
#include "config/ini.h"

namespace kelmora {

// Fills `settings` and its host groups from a parsed configuration. Every problem is told through `show`
// (a message box); a fatal one makes the result false at once, a bad knock sequence only skips that key.
bool applyschema(const IniConfig &config, Settings &settings, const std::function<void(const std::string &)> &show);

// The refusal of a malformed value: it names the section, the key and the value (hidden for secrets).
std::string malformedmessage(const std::string &section, const std::string &key, const std::string &value,
                             const ConfigFailure &failure);

} // namespace kelmora
