// Starts a program on an X display and waits until it maps a top-level window (with a given title, if asked),
// then prints the time from just before the exec to that map and the program's peak resident memory.
//
//   kelmora_startprobe [--title TITLE] [--settle MS] [--timeout MS] [--maps FILE] -- PROGRAM ARGS...
//   --settle waits that long after the map before the memory is read; --maps copies the program's memory map
//   prints: "<milliseconds> <peak RSS in KiB> <CPU milliseconds>"; status 1 when no such window came in time
//   The CPU time is read at the map: the scheduler's run time of each of the program's threads (nanoseconds;
//   the clock-tick counts of /proc/PID/stat are cut to 10 ms each, too coarse for a 60 ms start) plus the time
//   of the children it has collected (clock ticks). On a busy machine it shows the work done far more steadily
//   than the wall-clock time. A thread that ended before the map is not counted; in neither program does one.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>

#include <xcb/xcb.h>

extern char **environ;

namespace {

double nowms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long peakrss(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Milliseconds: the run time of every thread of pid, and the CPU time of the children it has collected.
double cputime(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream in(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')'); // the command name may hold blanks
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; fields >> f && i <= 17; ++i)
        if (i >= 16) // cutime, cstime
            ticks += std::atof(f.c_str());
    double ms = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR *tasks = opendir((proc + "/task").c_str());
    if (!tasks)
        return -1;
    while (const dirent *t = readdir(tasks)) {
        if (t->d_name[0] == '.')
            continue;
        std::ifstream sched(proc + "/task/" + t->d_name + "/schedstat");
        double ns = 0; // first field: time spent on the CPU
        if (sched >> ns)
            ms += ns / 1e6;
    }
    closedir(tasks);
    return ms;
}

std::string windowname(xcb_connection_t *c, xcb_window_t w) {
    auto cookie = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    xcb_get_property_reply_t *r = xcb_get_property_reply(c, cookie, nullptr);
    std::string name;
    if (r) {
        name.assign(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        free(r);
    }
    return name;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char **argv) {
    std::string title, maps;
    bool wanttitle = false;
    long settle = 0, timeout = 30000;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--title") && i + 1 < argc)
            title = argv[++i], wanttitle = true;
        else if (!std::strcmp(argv[i], "--settle") && i + 1 < argc)
            settle = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--maps") && i + 1 < argc)
            maps = argv[++i];
        else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc)
            timeout = std::atol(argv[++i]);
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: %s [--title T] [--settle MS] [--timeout MS] [--maps FILE] -- PROGRAM ARGS...\n", argv[0]);
        return 2;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "startprobe: cannot open the display\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the mask is in place before the exec

    pid_t pid = 0;
    const double start = nowms();
    if (posix_spawnp(&pid, argv[i + 1], nullptr, nullptr, argv + i + 1, environ) != 0) {
        std::perror("startprobe: spawn");
        return 2;
    }
    double mapped = -1, cpu = -1;
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (mapped < 0 && nowms() - start < timeout) {
        xcb_generic_event_t *ev;
        while (mapped < 0 && (ev = xcb_poll_for_event(c))) {
            if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const double at = nowms();
                auto *m = reinterpret_cast<xcb_map_notify_event_t *>(ev);
                if (!m->override_redirect && (!wanttitle || windowname(c, m->window) == title)) {
                    mapped = at;
                    cpu = cputime(pid);
                }
            }
            free(ev);
        }
        if (mapped < 0) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                std::fprintf(stderr, "startprobe: the program ended before its window came\n");
                return 1;
            }
            poll(&pfd, 1, 50);
        }
    }
    if (mapped < 0) {
        stop(pid);
        std::fprintf(stderr, "startprobe: no window within %ld ms\n", timeout);
        return 1;
    }
    if (settle > 0)
        usleep(static_cast<useconds_t>(settle * 1000));
    const long rss = peakrss(pid);
    if (!maps.empty()) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
        std::ofstream(maps) << in.rdbuf();
    }
    stop(pid);
    std::printf("%.2f %ld %.2f\n", mapped - start, rss, cpu);
    xcb_disconnect(c);
    return 0;
}
