// Entry point of a hardened console program: seeds the stack guard, then
// hands over to the C runtime's start-up, which calls main. Built without
// stack protection, as it runs before the guard has its value.
#include "hardening/stack_guard.h"

// mingw-w64's console start-up (crt2.o), the program's usual entry point.
extern "C" int mainCRTStartup(void);

extern "C" int kelmora_exe_entry(void) {
    kelmora::hardening::seed_stack_guard();
    return mainCRTStartup();
}
