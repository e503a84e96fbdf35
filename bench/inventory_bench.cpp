// The desktop inventory against a simulated cluster of 10,000 guests, next to the floor it cannot beat:
// fetching and parsing the same two answers.
#include <benchmark/benchmark.h>

#include "base/settings.h"
#include "cluster/client.h"
#include "desktops/inventory.h"
#include "platform/http.h"
#include "pvesim/pvesim.h"

using namespace kelmora;

namespace {

const char *const TOKEN = "2c7e8a51-9f5e-4d0b-8d8c-0f3b6f1d2a77";

pvesim::Scenario bigcluster(int guests) {
    pvesim::Scenario sc;
    sc.authdelay = 0;
    for (int n = 1; n <= 4; ++n) {
        pvesim::Node node;
        node.name = "pve" + std::to_string(n);
        node.status = n == 4 ? "offline" : "online";
        sc.nodes.push_back(node);
    }
    for (int i = 0; i < guests; ++i) {
        pvesim::Guest g;
        g.vmid = 100 + i;
        g.name = "desktop-" + std::to_string(i);
        g.node = "pve" + std::to_string(1 + i % 4);
        g.type = i % 3 ? "qemu" : "lxc";
        g.status = i % 2 ? "running" : "stopped";
        g.templ = i % 50 == 0;
        sc.guests.push_back(g);
    }
    pvesim::Token t;
    t.tokenid = "bench@pve!inv";
    t.secret = TOKEN;
    sc.tokens = {t};
    return sc;
}

struct Cluster {
    pvesim::Simulator sim{bigcluster(10000)};
    Cluster() {
        sim.start();
        Credentials c;
        c.form = Credentials::Form::Token;
        c.tokenname = "inv";
        c.tokenvalue = TOKEN;
        session = *opensession("127.0.0.1", sim.port(), "bench@pve", anycertificate(), c);
    }
    std::shared_ptr<ApiSession> session;
};

// Other benchmarks reset the settings in between (bench/run interleaves them), so each run logs in anew.
Cluster &cluster() {
    static Cluster c;
    G.proxmox = c.session;
    return c;
}

void BM_GetvmsWholeRecords(benchmark::State &state) {
    cluster();
    for (auto _ : state)
        benchmark::DoNotOptimize(getvms(*G.proxmox, G.guest_type, false));
}
BENCHMARK(BM_GetvmsWholeRecords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GetvmsSummaries(benchmark::State &state) {
    cluster();
    for (auto _ : state)
        benchmark::DoNotOptimize(getvms(*G.proxmox, G.guest_type, true));
}
BENCHMARK(BM_GetvmsSummaries)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: the same two requests over one reused connection, and the parse of their answers.
void BM_FetchAndParseOnly(benchmark::State &state) {
    const int port = cluster().sim.port();
    HttpClient http;
    auto get = [&](const char *type) {
        HttpRequest rq;
        rq.url = "https://127.0.0.1:" + std::to_string(port) + "/api2/json/cluster/resources?type=" + type;
        rq.verify = false;
        rq.headers = {std::string("Authorization: PVEAPIToken=bench@pve!inv=") + TOKEN};
        auto r = http.perform(rq);
        return Json::parse(r->body)["data"];
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(get("node"));
        benchmark::DoNotOptimize(get("vm"));
    }
}
BENCHMARK(BM_FetchAndParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
