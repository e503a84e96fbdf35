/*
 * Turns the cluster's node and guest listings into the list of desktops to offer. getvms fetches
 * the nodes first and then the guests, stopping at the first failure, and hands both answers to
 * offeredguests, which does the filtering without touching the session. guestvmid decides there
 * which ids are acceptable, and isvmidtext applies the same range to ids in text form.
 */
#include "desktops/inventory.h"

#include "base/timeline.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/json.h"

namespace kelmora {

namespace {

// A template field counts when it is set: non-zero, non-empty, true.
bool istemplate(const Json &rec) {
    auto it = rec.find("template");
    if (it == rec.end())
        return false;
    const Json &t = *it;
    if (t.is_number())
        return t.get<double>() != 0;
    if (t.is_boolean())
        return t.get<bool>();
    if (t.is_string())
        return !t.get_ref<const std::string &>().empty();
    // An array or object counts as set, even an empty one; only null is left to count as unset.
    return !t.is_null();
}

Json fieldornull(const Json &rec, const char *name) {
    auto it = rec.find(name);
    return it == rec.end() ? Json() : *it;
}

} // namespace

std::optional<long long> guestvmid(const Json &rec) {
    auto it = rec.find("vmid");
    if (it == rec.end())
        return std::nullopt;
    // The JSON library's is_number_integer is also true for unsigned numbers, so this test has to
    // come first: a value above the signed range is compared before the cast and cannot wrap into
    // a negative.
    if (it->is_number_unsigned()) {
        const auto v = it->get<unsigned long long>();
        return v <= static_cast<unsigned long long>(maxvmid) ? std::optional<long long>(static_cast<long long>(v))
                                                             : std::nullopt;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<long long>();
        return v >= 0 && v <= maxvmid ? std::optional<long long>(v) : std::nullopt;
    }
    return std::nullopt;
}

bool isvmidtext(const std::string &text) {
    // maxvmid is all nines, so limiting the length to its nine digits also limits the value; a
    // maximum such as 500000000 would need a real comparison. "0" passes, "007" does not.
    return !text.empty() && text.size() <= std::to_string(maxvmid).size() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (text.size() == 1 || text[0] != '0');
}

Json offeredguests(const Json &nodes, Json guests, const std::string &guest_type, bool listonly) {
    std::unordered_set<std::string> online;
    // An answer that is not an array leaves the set empty, and then no guest is offered.
    if (nodes.is_array())
        for (const auto &n : nodes) {
            const std::string *status = stringfield(n, "status");
            const std::string *name = stringfield(n, "node");
            if (status && name && *status == "online")
                online.insert(*name);
        }

    Json result = Json::array();
    if (!guests.is_array())
        return result;
    const bool both = guest_type == "both";
    for (auto &g : guests) {
        if (!g.is_object())
            continue;
        const std::string *node = stringfield(g, "node");
        if (!node || !online.contains(*node) || istemplate(g) || !guestvmid(g))
            continue;
        if (!both) {
            const std::string *type = stringfield(g, "type");
            if (!type || *type != guest_type)
                continue;
        }
        if (listonly)
            result.push_back(Json{{"vmid", fieldornull(g, "vmid")}, {"name", fieldornull(g, "name")}, {"node", *node}});
        else
            result.push_back(std::move(g));
    }
    return result;
}

Result<Json> getvms(ApiSession &session, const std::string &guest_type, bool listonly) {
    PhaseTimer timer("inventory");
    Result<Json> nodes = getresources(session, "node");
    if (!nodes) {
        timer.end(nodes.failure.text);
        return nodes;
    }
    Result<Json> guests = getresources(session, "vm");
    if (!guests) {
        timer.end(guests.failure.text);
        return guests;
    }
    Json offered = offeredguests(*nodes, std::move(*guests), guest_type, listonly);
    timer.end(std::to_string(offered.size()) + " desktops");
    return Result<Json>::ok(std::move(offered));
}

} // namespace kelmora
