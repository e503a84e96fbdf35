// The desktop list window with many desktops: building it anew, updating every row in place, and filtering.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "base/settings.h"
#include "screens/vmwindow.h"

using namespace kelmora;

namespace {

Json desktops(int n, const char *status) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(Json{{"vmid", 1000 + i},
                            {"name", "desktop-" + std::to_string(i)},
                            {"node", "pve" + std::to_string(i % 4)},
                            {"type", i % 3 ? "qemu" : "lxc"},
                            {"status", status},
                            {"template", 0}});
    return list;
}

// Layout and window for n desktops, shown and laid out, as a rebuild does it.
void BM_Rebuild(benchmark::State &state) {
    resetsettings();
    G.show_reset = true;
    const Json vms = desktops(static_cast<int>(state.range(0)), "running");
    for (auto _ : state) {
        Window w(setvmlayout(vms), WindowOptions{});
        DesktopFinder finder(w, vms);
        QApplication::processEvents();
        benchmark::DoNotOptimize(w.widget());
    }
}
BENCHMARK(BM_Rebuild)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every row changes state, as when a whole pool of desktops is stopped. The second argument says whether
// the repaint that follows is counted too.
void BM_UpdateInPlace(benchmark::State &state) {
    resetsettings();
    const int n = static_cast<int>(state.range(0));
    const bool repaint = state.range(1) != 0;
    const Json running = desktops(n, "running"), stopped = desktops(n, "stopped");
    Window w(setvmlayout(running), WindowOptions{});
    QApplication::processEvents();
    bool flip = false;
    for (auto _ : state) {
        updaterows(w, flip ? running : stopped);
        if (repaint)
            QApplication::processEvents();
        flip = !flip;
    }
    QApplication::processEvents();
}
BENCHMARK(BM_UpdateInPlace)->Args({1000, 1})->Args({1000, 0})->Unit(benchmark::kMillisecond)->Iterations(20);

// One keystroke in the find line, repaint included, in its costliest form: from all rows to a handful and
// back (the first letter that hides nearly every row, the Backspace that brings them all back).
void BM_Filter(benchmark::State &state) {
    resetsettings();
    G.show_reset = true;
    const Json vms = desktops(static_cast<int>(state.range(0)), "running");
    Window w(setvmlayout(vms), WindowOptions{});
    DesktopFinder finder(w, vms);
    QApplication::processEvents();
    bool narrow = true;
    for (auto _ : state) {
        finder.setfilter(narrow ? "desktop-42" : "");
        QApplication::processEvents();
        narrow = !narrow;
    }
}
BENCHMARK(BM_Filter)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
