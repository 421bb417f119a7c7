// The stack protector's guard of the Windows images (stack_guard_windows.cpp).
#pragma once

namespace kelmora::hardening {

// Gives the guard a value of this process and this load. Called by the
// image's entry point before anything else runs, once.
void seed_stack_guard();

}  // namespace kelmora::hardening
