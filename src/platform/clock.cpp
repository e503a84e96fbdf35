/*
 * Keeps one replaceable process-wide clock, built on first use from a steady clock that changes to
 * the system time do not move.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace kelmora {

namespace {
Clock realclock() {
    return Clock{[] {
                     using namespace std::chrono;
                     return duration<double>(steady_clock::now().time_since_epoch()).count();
                 },
                 [](double s) {
                     if (s > 0)
                         std::this_thread::sleep_for(std::chrono::duration<double>(s));
                 }};
}
} // namespace

Clock &clock() {
    static Clock c = realclock();
    return c;
}

// Assigns through the reference, so references obtained earlier see the real clock too.
void resetclock() { clock() = realclock(); }

} // namespace kelmora
