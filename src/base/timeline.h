#pragma once

#include <optional>
#include <string>

namespace kelmora {

// The phases of a login and of a connection, each timed: the configuration loaded, the login at each host, the
// inventory, the start task, the SPICE ticket, the viewer's start and whether it still ran after its wait.
//
// Each phase is one line on standard error when the logging category "kelmora.timeline" is on
// (QT_LOGGING_RULES="kelmora.*=true", as for any Qt program), and off by default. Under kelmora-session the run's
// outcome is always one summary line (runsummary). A phase's outcome is a failure text or a count, never a
// credential: failure texts name hosts, ports and causes only.

// Seconds on a monotonic clock since the timeline's origin (the first use in the process, which the program
// makes at its start).
double timelinenow();

// Records a phase that took `seconds` and ended with `outcome`; writes its line when the category is on.
// The summary keeps the latest of each phase, so a refresh every few seconds grows nothing.
void timephase(const std::string &phase, double seconds, const std::string &outcome);

// Times one phase from its construction to end() (or, when end was never called, to its destruction with the
// outcome "abandoned").
class PhaseTimer {
  public:
    explicit PhaseTimer(std::string phase);
    ~PhaseTimer();
    PhaseTimer(const PhaseTimer &) = delete;
    PhaseTimer &operator=(const PhaseTimer &) = delete;
    double end(const std::string &outcome);

  private:
    std::string phase_;
    double started_;
    bool ended_ = false;
};

// Whether phase lines go to standard error now.
bool timelineon();

// The connection this run made or tried: the desktop's name and id, and the failure's first line when it failed.
void timeconnect(const std::string &name, const std::string &vmid, const std::optional<std::string> &failure);

// The one line that tells how the run went, from the phases recorded so far:
//   "connected to win11-desk (100) in 1.84 s: login 0.05 s, start 0.00 s, ticket 0.03 s, viewer 1.76 s"
//   "connection to win11-desk (100) failed after 0.91 s at ticket: ...", or
//   "no connection after 3.52 s: login failed: ..." when the run never got to connect.
std::string runsummary();

// Back to an empty timeline with a new origin; for tests.
void resettimeline();

} // namespace kelmora
