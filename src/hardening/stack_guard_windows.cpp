// The stack protector's run-time part for the Windows images: the guard
// value that -fstack-protector-strong code compares on return, and the
// function it calls when the comparison fails. The compiler's own library
// for this (libssp) would make every image import ADVAPI32, and mingw-w64's
// C runtime has none; these use KERNEL32 alone.
//
// Built without stack protection: the seeding runs while the start-up code
// that called it is still on the stack.
#include "hardening/stack_guard.h"

#include <cstdint>

#include <windows.h>

extern "C" {
// The value before seeding: never 0, low byte 0 like every seeded value.
uintptr_t __stack_chk_guard = static_cast<uintptr_t>(0x2f6b1d4e9a37c500ull);

[[noreturn]] void __stack_chk_fail(void);
}

namespace {

// Not in mingw-w64 10's headers.
constexpr DWORD kFastFailAvailable = 23;           // PF_FASTFAIL_AVAILABLE
constexpr unsigned kFastFailStackCookie = 2;       // FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
constexpr UINT kStackBufferOverrun = 0xC0000409u;  // STATUS_STACK_BUFFER_OVERRUN

// One step of a 64-bit mixing function (SplitMix64's): every input bit
// reaches every output bit.
uint64_t mix(uint64_t state, uint64_t input) {
    uint64_t z = state + input + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

uint64_t as_u64(FILETIME time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

}  // namespace

extern "C" IMAGE_DOS_HEADER __ImageBase;

void kelmora::hardening::seed_stack_guard() {
    // What differs from one process and one load to the next, as far as
    // KERNEL32 on every system since Windows XP tells it: the time to
    // 100 ns, the performance counter, the processor's cycle counter, the
    // process and thread, and where the system placed this image and this
    // stack (ASLR).
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    volatile int on_the_stack = 0;

    uint64_t state = __stack_chk_guard;
    state = mix(state, as_u64(now));
    state = mix(state, static_cast<uint64_t>(counter.QuadPart));
    state = mix(state, __builtin_ia32_rdtsc());
    state = mix(state, (uint64_t{GetCurrentProcessId()} << 32) | GetCurrentThreadId());
    state = mix(state, GetTickCount());
    state = mix(state, reinterpret_cast<uintptr_t>(&__ImageBase));
    state = mix(state, reinterpret_cast<uintptr_t>(&on_the_stack));

    // The low byte (the first in memory) is 0, so that an overrun by a
    // string copy, which stops at a 0, cannot write the guard back as it
    // was.
    auto guard = static_cast<uintptr_t>(state) & ~uintptr_t{0xff};
    if (guard == 0) guard = uintptr_t{0x100};
    __stack_chk_guard = guard;
}

// A function's stack was overwritten past its buffers: the process ends at
// once, as it does for a compiler-checked overrun in any Windows program,
// with STATUS_STACK_BUFFER_OVERRUN. Nothing else runs: no exception
// handler of the host, no clean-up, no unwinding through the broken frame.
extern "C" void __stack_chk_fail(void) {
    if (IsProcessorFeaturePresent(kFastFailAvailable)) {
        // __fastfail: ends the process without any handler, Windows 8 and later.
        __asm__ volatile("int $0x29" : : "c"(kFastFailStackCookie) : "memory");
    }
    TerminateProcess(GetCurrentProcess(), kStackBufferOverrun);
    __builtin_trap();
}
