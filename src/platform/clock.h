#pragma once

#include <functional>

namespace kelmora {

// The one seam for time: the product uses the wall clock and real sleeps; tests swap in their own.
struct Clock {
    std::function<double()> now; // seconds since an arbitrary epoch
    std::function<void(double seconds)> sleep;
};

Clock &clock();
void resetclock(); // back to the real clock

inline double now() { return clock().now(); }
inline void sleepfor(double seconds) { clock().sleep(seconds); }

} // namespace kelmora
