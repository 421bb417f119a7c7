// A DLL linked as the shipped ones are (kelmora_windows_image): it tells its
// stack guard, and overruns a buffer on request.
#include <cstdint>
#include <cstring>

extern "C" uintptr_t __stack_chk_guard;

extern "C" __declspec(dllexport) uintptr_t probe_guard(void) { return __stack_chk_guard; }

extern "C" __declspec(dllexport) __attribute__((noinline)) int probe_overrun(const char *text) {
    char buffer[16] = {};
    std::memcpy(buffer, text, std::strlen(text));  // longer than the buffer: the overrun
    return buffer[0];
}
