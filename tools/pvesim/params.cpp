/*
 * Holds the tables of API calls the simulator knows and checks request parameters against them.
 * calls() builds the tables on first use and picks one by the version text, findcall looks up one
 * entry, and validate turns a parameter map into an errors object. The simulator's dispatcher
 * routes by the same tables, so a call must be listed here before a request can reach its handler.
 * The tables don't change once built, so pointers and references into them stay good while the
 * program runs.
 */
#include "pvesim/internal.h"

namespace pvesim {

namespace {

// The defaults describe an optional string, the commonest case in the tables; a required parameter
// has to pass false explicitly.
Param p(std::string name, std::string type = "string", bool optional = true) {
    Param param;
    param.name = std::move(name);
    param.type = std::move(type);
    param.optional = optional;
    return param;
}

Param withmin(Param param, long minimum) {
    param.minimum = minimum;
    return param;
}

Param withenum(Param param, std::vector<std::string> values) {
    param.values = std::move(values);
    return param;
}

// Builds the table for one major version. Shared parameters are made once and copied into the
// calls; additions of a version are pushed on before the list is returned, since the calls are
// copied into it there.
std::vector<Call> build(int major, bool newtfa) {
    Param node = p("node", "string", false);
    // The lowest guest id accepted rose from 1 to 100 with 8.x.
    Param vmid = withmin(p("vmid", "integer", false), major >= 8 ? 100 : 1);
    Param skiplock = p("skiplock", "boolean");
    Param timeout = withmin(p("timeout", "integer"), 0);
    Param proxy = p("proxy");

    Call ticket{
        "POST",
        "/access/ticket",
        {p("username", "string", false), p("password", "string", false), p("realm"), p("otp"), p("path"), p("privs")}};
    // Without these two entries validate answers a request that sends new-format or tfa-challenge
    // with a 400 for an undefined property.
    if (newtfa) {
        ticket.params.push_back(p("new-format", "boolean"));
        ticket.params.push_back(p("tfa-challenge"));
    }

    Call qmstart{"POST",
                 "/nodes/{node}/qemu/{vmid}/status/start",
                 {node, vmid, skiplock, p("stateuri"), p("migratedfrom"),
                  withenum(p("migration_type"), {"secure", "insecure"}), p("migration_network"), p("machine"),
                  p("force-cpu"), p("targetstorage"), timeout}};
    Call qmstop{"POST",
                "/nodes/{node}/qemu/{vmid}/status/stop",
                {node, vmid, skiplock, p("migratedfrom"), timeout, p("keepActive", "boolean")}};
    Call ctstart{"POST", "/nodes/{node}/lxc/{vmid}/status/start", {node, vmid, skiplock, p("debug", "boolean")}};
    Call ctstop{"POST", "/nodes/{node}/lxc/{vmid}/status/stop", {node, vmid, skiplock}};
    if (major >= 8) {
        qmstart.params.push_back(p("nets-host-mtu"));
        qmstop.params.push_back(p("overrule-shutdown", "boolean"));
        ctstop.params.push_back(p("overrule-shutdown", "boolean"));
    }
    return {ticket,
            {"GET", "/version", {}},
            {"GET", "/access/domains", {}},
            {"POST", "/access/openid/auth-url", {p("realm", "string", false), p("redirect-url", "string", false)}},
            {"POST",
             "/access/openid/login",
             {p("code", "string", false), p("state", "string", false), p("redirect-url", "string", false)}},
            {"GET", "/cluster/resources", {withenum(p("type"), {"vm", "storage", "node", "sdn"})}},
            {"GET", "/nodes/{node}/qemu/{vmid}/status/current", {node, vmid}},
            {"GET", "/nodes/{node}/lxc/{vmid}/status/current", {node, vmid}},
            {"GET", "/nodes/{node}/qemu/{vmid}/config", {node, vmid, p("current", "boolean"), p("snapshot")}},
            qmstart,
            qmstop,
            ctstart,
            ctstop,
            {"GET", "/nodes/{node}/tasks/{upid}/status", {node, p("upid", "string", false)}},
            {"POST", "/nodes/{node}/qemu/{vmid}/spiceproxy", {node, vmid, proxy}},
            {"POST", "/nodes/{node}/lxc/{vmid}/spiceproxy", {node, vmid, proxy}}};
}

// Takes an optional sign and at least one digit, so "+" alone fails. The limit of 17 characters
// keeps the later std::stol within a 64-bit long, where it would otherwise throw on a huge number.
bool isinteger(const std::string &text) {
    std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    return text.size() > start && text.size() < 18 && text.find_first_not_of("0123456789", start) == std::string::npos;
}

} // namespace

// "7.0" has its own table, other texts starting with 7 share one, and everything else, "9" and an
// empty text included, gets the table for 8. The static tables are initialised once even when
// threads arrive together.
const std::vector<Call> &calls(const std::string &version) {
    static const std::vector<Call> v70 = build(7, false);
    static const std::vector<Call> v7 = build(7, true);
    static const std::vector<Call> v8 = build(8, true);
    if (version == "7.0")
        return v70;
    if (!version.empty() && version[0] == '7')
        return v7;
    return v8;
}

// The path is the template as written in the table, such as /nodes/{node}/qemu/{vmid}/config, not
// the path of a request. Returns null when the pair is not listed.
const Call *findcall(const std::string &version, const std::string &method, const std::string &path) {
    for (const Call &call : calls(version))
        if (call.method == method && call.path == path)
            return &call;
    return nullptr;
}

// Collects the failures of the whole request instead of stopping at the first. Given parameters
// are checked in name order, then the missing ones are added in table order.
nlohmann::ordered_json validate(const Call &call, const std::map<std::string, std::string> &params) {
    nlohmann::ordered_json errors = nlohmann::ordered_json::object();
    for (const auto &[name, value] : params) {
        const Param *param = nullptr;
        for (const Param &candidate : call.params)
            if (candidate.name == name)
                param = &candidate;
        if (!param) {
            errors[name] = "property is not defined in schema and the schema does not allow additional properties";
            continue;
        }
        if (param->type == "integer") {
            if (!isinteger(value)) {
                errors[name] = "type check ('integer') failed - got '" + value + "'";
                continue;
            }
            // isinteger has passed by now, so the conversion can't throw. With the table for 8,
            // vmid "50" is below 100 and gives "value must have a minimum value of 100".
            if (param->minimum && std::stol(value) < *param->minimum) {
                errors[name] = "value must have a minimum value of " + std::to_string(*param->minimum);
                continue;
            }
        } else if (param->type == "boolean") {
            if (value != "0" && value != "1") {
                errors[name] = "type check ('boolean') failed - got '" + value + "'";
                continue;
            }
        }
        if (!param->values.empty()) {
            bool found = false;
            std::string list;
            // Runs through all values even after a match, because the message quotes the full
            // list: type=foo is told of 'vm, storage, node, sdn'.
            for (const std::string &allowed : param->values) {
                found = found || allowed == value;
                list += (list.empty() ? "" : ", ") + allowed;
            }
            if (!found)
                errors[name] = "value '" + value + "' does not have a value in the enumeration '" + list + "'";
        }
    }
    // Looks at presence alone; a required string given as empty text passes.
    for (const Param &param : call.params)
        if (!param.optional && !params.count(param.name))
            errors[param.name] = "property is missing and it is not optional";
    return errors;
}

} // namespace pvesim
