// How each side of the bridge waits for the other (bridge/protocol.h): it
// looks at the Board for a bounded while, giving its processor to any
// other thread that waits for one, before it sleeps on its event.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace kelmora::bridge {

// Ticks of the performance counter in a microsecond; asked once (a race
// asks twice, for the same answer), without a guarded static.
inline int64_t ticks_per_us() {
    static constinit std::atomic<int64_t> per_us{0};
    int64_t known = per_us.load(std::memory_order_relaxed);
    if (known == 0) {
        LARGE_INTEGER frequency = {};
        (void)QueryPerformanceFrequency(&frequency);
        known = frequency.QuadPart >= 1000000 ? frequency.QuadPart / 1000000 : 1;
        per_us.store(known, std::memory_order_relaxed);
    }
    return known;
}

inline int64_t ticks_now() {
    LARGE_INTEGER now = {};
    (void)QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// True as soon as `ready()` is; false when it was not within `budget_us`
// (or 16 looks, when that is no time at all). The thread yields its
// processor between looks, so that on few cores the thread it waits for,
// and the Wine server, still run.
template <typename Ready>
bool spin_until(Ready ready, int64_t budget_us) {
    const int64_t deadline = ticks_now() + budget_us * ticks_per_us();
    for (uint32_t looks = 1;; ++looks) {
        if (ready()) return true;
        if (looks % 16 == 0) {
            if (ticks_now() >= deadline) return ready();
            (void)SwitchToThread();
        } else {
            YieldProcessor();
        }
    }
}

}  // namespace kelmora::bridge
