// Entry point of a hardened DLL: seeds the stack guard when the DLL is
// loaded, before the C runtime's start-up, then hands over to it. Built
// without stack protection, as it runs before the guard has its value.
#include "hardening/stack_guard.h"

#include <windows.h>

// mingw-w64's DLL start-up (dllcrt2.o), the DLL's usual entry point.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI kelmora_dll_entry(HANDLE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) kelmora::hardening::seed_stack_guard();
    return DllMainCRTStartup(module, reason, reserved);
}
