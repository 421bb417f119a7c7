// A program linked as the shipped ones are (kelmora_windows_image), beside
// the probe DLL:
//   guard_probe guards           prints the program's and the DLL's stack guard
//   guard_probe overrun exe|dll TEXT
//                                copies TEXT into a 16-byte stack buffer in
//                                the program or the DLL; prints "survived"
//                                if that returns
//   guard_probe exit-code ARGS   runs itself with ARGS, prints its exit code
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

extern "C" uintptr_t __stack_chk_guard;

namespace {

using GuardFunction = uintptr_t (*)();
using OverrunFunction = int (*)(const char *);

// An export of the probe DLL, as a plain pointer.
void *from_dll(const char *name) {
    HMODULE dll = LoadLibraryA("guard_probe_dll.dll");
    return dll ? reinterpret_cast<void *>(GetProcAddress(dll, name)) : nullptr;
}

// Not inlined, and given its text at run time: the overrun stays in the code.
__attribute__((noinline)) int overrun(const char *text) {
    char buffer[16] = {};
    std::memcpy(buffer, text, std::strlen(text));  // longer than the buffer: the overrun
    return buffer[0];
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "guards") {
        auto dll_guard = reinterpret_cast<GuardFunction>(from_dll("probe_guard"));
        if (!dll_guard) return 2;
        std::printf("exe %08llx\ndll %08llx\n", static_cast<unsigned long long>(__stack_chk_guard),
                    static_cast<unsigned long long>(dll_guard()));
        return 0;
    }
    if (mode == "overrun" && argc > 3) {
        const char *text = argv[3];
        int first = 0;
        if (std::strcmp(argv[2], "dll") == 0) {
            auto dll_overrun = reinterpret_cast<OverrunFunction>(from_dll("probe_overrun"));
            if (!dll_overrun) return 2;
            first = dll_overrun(text);
        } else {
            first = overrun(text);
        }
        // The result is used: a call whose only effect is on its own stack
        // would be left out.
        std::printf("survived %c\n", first);
        return 0;
    }
    if (mode == "exit-code" && argc > 2) {
        char self[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string command = std::string("\"") + self + "\"";
        for (int i = 2; i < argc; ++i) command += std::string(" ") + argv[i];
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return 2;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        std::printf("exit code 0x%08lx\n", static_cast<unsigned long>(code));
        return 0;
    }
    return 2;
}
