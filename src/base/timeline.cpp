#include "base/timeline.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include <QLoggingCategory>

#include "base/redact.h"

namespace kelmora {
namespace {

// Off unless asked for: messages below warnings are disabled by default for this category.
Q_LOGGING_CATEGORY(timelinelog, "kelmora.timeline", QtWarningMsg)

using Clock = std::chrono::steady_clock;

struct Recorded {
    double seconds = 0;
    std::string outcome;
};

struct State {
    Clock::time_point origin = Clock::now();
    std::map<std::string, Recorded> latest; // by phase: the latest of each
    std::string lastphase, lastoutcome;
    bool connecttried = false;
    std::string name, vmid;
    std::optional<std::string> failure;
    double connectat = 0;
};

std::mutex lock;

State &state() {
    static State s;
    return s;
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

// A failure text can run over several lines; a log line holds its first. What came from outside (a server's
// message, a desktop's name) may hold a credential a node echoed back, or control characters that would forge
// lines of their own in the session's log: neither is written.
std::string firstline(const std::string &text) { return loggable(text.substr(0, text.find('\n'))); }

} // namespace

double timelinenow() {
    std::lock_guard guard(lock);
    return std::chrono::duration<double>(Clock::now() - state().origin).count();
}

bool timelineon() { return timelinelog().isInfoEnabled(); }

void timephase(const std::string &phase, double took, const std::string &outcome) {
    const std::string shown = firstline(outcome);
    {
        std::lock_guard guard(lock);
        State &s = state();
        s.latest[phase] = Recorded{took, shown};
        s.lastphase = loggable(phase);
        s.lastoutcome = shown;
    }
    if (timelineon()) {
        char times[2][32];
        std::snprintf(times[0], sizeof times[0], "+%.3f s ", timelinenow());
        std::snprintf(times[1], sizeof times[1], " %.3f s ", took);
        qCInfo(timelinelog).noquote() << QString::fromStdString(times[0] + loggable(phase) + times[1] + shown);
    }
}

PhaseTimer::PhaseTimer(std::string phase) : phase_(std::move(phase)), started_(timelinenow()) {}

PhaseTimer::~PhaseTimer() {
    if (!ended_)
        end("abandoned");
}

double PhaseTimer::end(const std::string &outcome) {
    const double took = timelinenow() - started_;
    ended_ = true;
    timephase(phase_, took, outcome);
    return took;
}

void timeconnect(const std::string &name, const std::string &vmid, const std::optional<std::string> &failure) {
    std::lock_guard guard(lock);
    State &s = state();
    s.connecttried = true;
    s.name = loggable(name);
    s.vmid = loggable(vmid);
    s.failure = failure ? std::optional<std::string>(firstline(*failure)) : std::nullopt;
    s.connectat = std::chrono::duration<double>(Clock::now() - s.origin).count();
}

std::string runsummary() {
    const double now = timelinenow();
    std::lock_guard guard(lock);
    const State &s = state();
    auto took = [&](const std::string &phase) {
        auto it = s.latest.find(phase);
        return seconds(it == s.latest.end() ? 0 : it->second.seconds);
    };
    const std::string desk = s.name + " (" + s.vmid + ")";
    if (s.connecttried && !s.failure)
        return "connected to " + desk + " in " + seconds(s.connectat) + ": login " + took("login") + ", start " +
               took("start") + ", ticket " + took("ticket") + ", viewer " + took("viewer");
    if (s.connecttried)
        return "connection to " + desk + " failed after " + seconds(s.connectat) + ": " + *s.failure;
    if (s.lastphase.empty())
        return "no connection after " + seconds(now);
    return "no connection after " + seconds(now) + "; last phase " + s.lastphase + ": " + s.lastoutcome;
}

void resettimeline() {
    std::lock_guard guard(lock);
    state() = State{};
}

} // namespace kelmora
