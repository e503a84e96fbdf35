#pragma once

// Shared between the simulator's own sources; not part of its API.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "pvesim/pvesim.h"

namespace pvesim {

const Call *findcall(const std::string &version, const std::string &method, const std::string &path);
// The "errors" object of a 400 answer; empty when every parameter passes.
nlohmann::ordered_json validate(const Call &call, const std::map<std::string, std::string> &params);

} // namespace pvesim
