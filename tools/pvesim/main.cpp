// kelmora-pvesim: the cluster simulator as a program, for the demo and end-to-end runs.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <pthread.h>

#include "pvesim/pvesim.h"

namespace {

// Printed as it stands by --help, so the line breaks and columns here are what the user sees.
// Nothing ties this text to the parser or to the option loop in main: a new key, option or default
// has to be entered here by hand.
const char *const help = R"(Usage: kelmora-pvesim --scenario FILE [options]

A simulated Proxmox VE cluster node on 127.0.0.1: the HTTPS API (/api2/json/) and a SPICE proxy
(plain TCP, CONNECT only). Prints "LISTENING api=PORT spiceproxy=PORT" once both listen, and runs
until SIGTERM or SIGINT.

Options:
  --scenario FILE        the scenario (JSON, below); required
  --port N               API port (default 0: any free port)
  --spice-proxy-port N   SPICE proxy port (default 0: any free port)
  --cert-out FILE        write the generated self-signed certificate (PEM) to FILE
  --verbose              print one line per request on standard error (never secrets)
  --help                 this text

Scenario format (every key optional unless marked; unknown keys are errors):
{
  "version": "8",              "7.0" one-step otp only; "7" (7.1-7.4); "8"; "9" (newer 401 texts)
  "errormessage": true,        handler errors carry "message" in the JSON body
  "authdelay": 3.0,            seconds before every 401 answer
  "ticketlifetime": 7200,      seconds a login ticket and CSRF token stay valid
  "taskpolls": 2,              task status polls answered "running" before a task ends
  "taskseconds": -1,           >= 0: tasks end after this many seconds instead (0: at once)
  "taskresult": {"start:100": "WARNINGS: 1", "stop:101": "VM 101 locked"},
                               exit status of start/stop tasks per guest (default: "OK", or the
                               natural error: already running, template, locked)
  "seed": 1,                   order of the SPICE ticket keys
  "clustername": "office",
  "keepalive": 60,             seconds an idle connection stays open
  "nodes":  [{"name": "pve1" (required), "status": "online" | "offline"}],
  "guests": [{"vmid": 100 (required), "node": "pve1" (required), "name": "win11",
              "type": "qemu" | "lxc", "status": "stopped" | "running" | "paused" ...,
              "template": 0 | 1, "lock": "backup", "spice": true,
              "nostatusdata": false   (listed as status "unknown" without name/template),
              "ha": false             (HA-managed: the task ends OK, the guest moves
                                       "taskpolls" reads of it later)}],
  "users":  [{"userid": "alice@pve" (required), "password": "...",
              "totp": "BASE32SECRET" (asks for a one-time code), "vms": [100, 101] (empty: all)}],
  "tokens": [{"tokenid": "kiosk@pve!desk" (required), "secret": "uuid" (required), "vms": []}],
  "realms": [{"realm": "sso" (required), "type": "openid", "comment": "Example Login",
              "user": "carol@sso"   (whom the stand-in identity provider signs in; among "users"),
              "error": ""           (the provider answers every sign-in with this error instead)}],
                               listed by GET access/domains beside "pam" and "pve"; an openid realm
                               answers auth-url with the address of the stand-in provider (plain HTTP
                               on 127.0.0.1), which redirects straight to the redirect address with a
                               code; pending sign-ins live 600 s on this node, at most 100 per realm
  "spice":  {"serverhost": "127.0.0.1", "serverport": 0,   where tunnels go (0: the CONNECT port)
             "tlsport": 61000,                             tls-port written into tickets
             "hostsubject": "OU=PVE Cluster Node,O=Proxmox Virtual Environment,CN=pve1.example.com",
             "ca": "PEM text" or "cafile": "path",         default: the simulator's certificate
             "proxyhost": "127.0.0.1", "proxyport": 0,     "proxy" value (0: the SPICE proxy port)
             "password": "",                               fixed SPICE password (default: random)
             "ticketlifetime": 40}
}
)";

// Reads the whole file without newline translation. The result comes from the state of the input
// stream, so a file that can't be opened gives false, while an empty one gives true with empty
// text and is refused later as invalid JSON.
bool readfile(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return static_cast<bool>(in);
}

// Accepts a decimal port from 0 to 65535 and leaves out untouched on failure. The test on *text
// catches an empty argument, *end catches trailing characters as in "80x", and the range catches
// "-1" and "70000". Text too large for a long is clamped by strtol and so fails the range as well.
bool number(const char *text, int &out) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 65535)
        return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace

// Exits with 2 for a bad command line, 1 when a file, the scenario or the start fails, and 0 after
// --help or a signal. The scenario is fully checked before a port is opened.
int main(int argc, char **argv) {
    std::string scenariofile, certout;
    int port = 0, spiceport = 0;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given last without its value matches none of the value branches and ends in
        // the final else, so a trailing --port is reported as an unexpected argument.
        bool hasvalue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::cout << help;
            return 0;
        } else if (arg == "--scenario" && hasvalue) {
            scenariofile = argv[++i];
        } else if (arg == "--port" && hasvalue) {
            if (!number(argv[++i], port)) {
                std::cerr << "kelmora-pvesim: --port needs a port number\n";
                return 2;
            }
        } else if (arg == "--spice-proxy-port" && hasvalue) {
            if (!number(argv[++i], spiceport)) {
                std::cerr << "kelmora-pvesim: --spice-proxy-port needs a port number\n";
                return 2;
            }
        } else if (arg == "--cert-out" && hasvalue) {
            certout = argv[++i];
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            std::cerr << "kelmora-pvesim: unexpected argument " << arg << " (see --help)\n";
            return 2;
        }
    }
    if (scenariofile.empty()) {
        std::cerr << "kelmora-pvesim: --scenario FILE is required (see --help)\n";
        return 2;
    }
    std::string text;
    if (!readfile(scenariofile, text)) {
        std::cerr << "kelmora-pvesim: cannot read " << scenariofile << "\n";
        return 1;
    }
    // The false argument turns off exceptions: a syntax error gives a discarded value instead.
    // That has to be tested before the value goes to scenariofromjson.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    pvesim::Scenario scenario;
    std::string error;
    if (json.is_discarded()) {
        std::cerr << "kelmora-pvesim: " << scenariofile << " is not valid JSON\n";
        return 1;
    }
    if (!pvesim::scenariofromjson(json, scenario, error)) {
        std::cerr << "kelmora-pvesim: " << scenariofile << ": " << error << "\n";
        return 1;
    }

    // Signals are taken by sigwait on this thread, so every server thread must have them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // A new thread inherits the signal mask of its creator, so this must come before
    // simulator.start. A server thread with SIGTERM unblocked could receive it, and the default
    // action would end the process without stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    pvesim::Simulator simulator(std::move(scenario));
    // Set before start, so that the first request is traced too.
    if (verbose)
        simulator.settrace([](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    if (simulator.start(port, spiceport) < 0) {
        std::cerr << "kelmora-pvesim: " << simulator.error() << "\n";
        return 1;
    }
    // Written before the LISTENING line, and the stream is closed at the end of this block. A
    // script that waits for that line can therefore open the certificate at once.
    if (!certout.empty()) {
        std::ofstream out(certout, std::ios::binary | std::ios::trunc);
        out << simulator.certificatepem();
        if (!out) {
            std::cerr << "kelmora-pvesim: cannot write " << certout << "\n";
            return 1;
        }
    }
    // The ports are read back from the simulator because 0 asks for a free one. std::endl flushes,
    // which matters when standard output is a pipe: the text would otherwise sit in the buffer
    // while the program waits below.
    std::cout << "LISTENING api=" << simulator.port() << " spiceproxy=" << simulator.spiceproxyport() << std::endl;
    int signal = 0;
    // A signal that came in after the mask was set stays pending and is taken here at once, so an
    // early SIGTERM during start-up is not lost.
    sigwait(&signals, &signal);
    simulator.stop();
    return 0;
}
