// Loading a configuration of about 4 MiB (the download cap) in various shapes, from the file to the settings
// record. Every shape must load (or be refused) in well under a second: the work has to stay linear in the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "base/settings.h"
#include "config/loadconfig.h"
#include "config/sources.h"

using namespace kelmora;

namespace {

// 4u << 20 is 4,194,304 bytes.
constexpr std::size_t size = 4u << 20;

// Repeats line(i) until the text reaches the size.
std::string fill(std::string head, const std::function<std::string(std::size_t)> &line) {
    // The loop stops at 4,194,104 bytes, 200 short of the size, which leaves room for the last
    // line and for what a shape appends afterwards, such as the 45 bytes behind the default keys.
    // Each line must add at least one byte, or the loop never ends.
    for (std::size_t i = 0; head.size() < size - 200; ++i)
        head += line(i);
    return head;
}

const std::string general = "[General]\n[Authentication]\n[Hosts]\nh = 8006\n";

struct Shape {
    const char *name;
    // A function rather than the text itself, so that a shape's 4 MiB are built only when its own
    // benchmark runs.
    std::function<std::string()> text;
};

const Shape shapes[] = {
    {"additional parameters, short keys",
     [] {
         return fill(general + "[AdditionalParameters]\n",
                     [](std::size_t i) { return "%" + std::to_string(i) + "=1\n"; });
     }},
    {"additional parameters, one repeated key (refused)",
     [] { return fill(general + "[AdditionalParameters]\n", [](std::size_t) { return "%x=1\n"; }); }},
    {"proxy redirects",
     [] {
         return fill(general + "[SpiceProxyRedirect]\n",
                     [](std::size_t i) { return "h" + std::to_string(i) + ":1 = g:1\n"; });
     }},
    {"hosts of one group",
     [] {
         return fill("[General]\n[Authentication]\n[Hosts]\n",
                     [](std::size_t i) { return "h" + std::to_string(i) + " = 8006\n"; });
     }},
    {"many groups",
     [] {
         return fill("[General]\n", [](std::size_t i) { return "[Hosts." + std::to_string(i) + "]\nhostpool={}\n"; });
     }},
    {"many default keys",
     [] {
         return fill("[DEFAULT]\n", [](std::size_t i) { return "k" + std::to_string(i) + " = v\n"; }) + "\n" + general;
     }},
    {"one hostpool of many hosts",
     [] {
         // The first host stands in the head without a comma, so every repeated piece can begin
         // with one and the closing brace still completes the object.
         return fill("[General]\n[Hosts.a]\nhostpool = {\"h\": 1",
                     [](std::size_t i) { return ", \"h" + std::to_string(i) + "\": 8006"; }) +
                "}\n";
     }},
    {"one long value in continuation lines",
     [] { return fill(general + "[AdditionalParameters]\nlong = x\n", [](std::size_t) { return "  continued\n"; }); }},
    {"every group expands a large default hostpool",
     [] {
         // p0 holds 1,000 bytes and each later key names the one before it three times, so p7
         // expands to 3^7 = 2,187 copies, about 2.2 MB, from under 200 bytes of references.
         // Expanding that afresh for each of the more than 250,000 groups would produce over 500
         // GB.
         std::string head = "[DEFAULT]\np0 = " + std::string(1000, 'x') + "\n";
         for (int k = 1; k <= 7; ++k)
             head += "p" + std::to_string(k) + " = %(p" + std::to_string(k - 1) + ")s%(p" + std::to_string(k - 1) +
                     ")s%(p" + std::to_string(k - 1) + ")s\n";
         head += "hostpool = {\"h\": 1 %(p7)s}\n[General]\n";
         return fill(head, [](std::size_t i) { return "[Hosts." + std::to_string(i) + "]\n"; });
     }},
};

void loadshape(benchmark::State &state, const Shape &shape) {
    const std::string text = shape.text();
    // mkstemp writes the chosen name over the X's, so this has to be a writable array.
    char path[] = "/tmp/kelmora-config-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    // The temporary stream is flushed and closed at the end of this statement, so the loop below
    // reads a complete file.
    std::ofstream(path, std::ios::binary) << text;
    std::string message;
    bool ok = false;
    ConfigRequest request;
    request.location = std::string(path);
    for (auto _ : state) {
        auto loaded = loadconfig(request, Settings{}, [](const std::string &) {});
        ok = static_cast<bool>(loaded);
        if (!loaded)
            message = loaded.failure.text.substr(0, 80);
    }
    std::remove(path);
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetLabel(ok ? "loaded" : "refused: " + message);
}

// Objects at this level are initialised in the order of their definition, so this has to stay
// below the shapes it walks through.
int registered = [] {
    for (const Shape &s : shapes)
        benchmark::RegisterBenchmark((std::string("loadconfig/") + s.name).c_str(), loadshape, s)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return 0;
}();

} // namespace
