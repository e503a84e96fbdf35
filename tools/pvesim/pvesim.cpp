#include "pvesim/pvesim.h"

namespace pvesim {

// Interim body: the API compiles and links while the server lands.
struct Simulator::Impl {
    Scenario scenario;
};

bool scenariofromjson(const nlohmann::json &, Scenario &, std::string &error) {
    error = "not implemented yet";
    return false;
}

const std::vector<Call> &calls(const std::string &) {
    static const std::vector<Call> none;
    return none;
}

Simulator::Simulator(Scenario scenario) : d(std::make_unique<Impl>()) { d->scenario = std::move(scenario); }
Simulator::~Simulator() = default;
int Simulator::start(int, int) { return -1; }
void Simulator::stop() {}
int Simulator::port() const { return 0; }
int Simulator::spiceproxyport() const { return 0; }
std::string Simulator::error() const { return "not implemented yet"; }
std::string Simulator::certificatepem() const { return {}; }
void Simulator::change(const std::function<void(Scenario &)> &edit) { edit(d->scenario); }
Scenario Simulator::scenario() const { return d->scenario; }
void Simulator::setfault(const std::string &, const std::string &, Fault) {}
void Simulator::clearfaults() {}
long Simulator::connections() const { return 0; }
long Simulator::requests() const { return 0; }
long Simulator::tunnels() const { return 0; }
std::vector<Logged> Simulator::log() const { return {}; }

std::string totpcode(const std::string &, long long) { return {}; }

} // namespace pvesim
