/* A stand-in for the device module, VEDorur.dll, that the bridge's tests
 * put where the helper looks for the module. It supplies no tables, so a
 * dongle write that loads it fails with -1 (no file table), and does what
 * KELMORA_PROBE in the process's environment says when the helper fetches
 * the first table:
 *   environment  writes the process's environment block, as the system
 *                and as the C runtime (msvcrt.dll) hold it, one entry a
 *                line, to the file KELMORA_PROBE_OUT ("system" and
 *                "runtime" lines before each part, UTF-8);
 *   stall        supplies SHInit, SHSetDriveSpeedDetect (the trace's first
 *                line) and SHEnumDevices, which creates the file
 *                KELMORA_PROBE_OUT and waits forever;
 *   barrier      waits until KELMORA_PROBE_COUNT calls are in here at once,
 *                for 60 s at most, and appends "met" or "timed out" to
 *                KELMORA_PROBE_OUT;
 *   crash        writes to address 0: an access violation (0xC0000005)
 *                that nothing handles;
 *   pause        sleeps KELMORA_PROBE_MS milliseconds. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static volatile LONG inside = 0;

static void write_utf8(HANDLE file, const wchar_t *text, int units) {
    char bytes[4 * 32768];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, bytes, (int)sizeof bytes, NULL, NULL);
    DWORD put = 0;
    if (size > 0) WriteFile(file, bytes, (DWORD)size, &put, NULL);
    WriteFile(file, "\n", 1, &put, NULL);
}

static void dump_environment(const char *out) {
    const HANDLE file = CreateFileA(out, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    write_utf8(file, L"system", 6);
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *entry = block; entry != NULL && *entry != 0; entry += wcslen(entry) + 1)
        write_utf8(file, entry, (int)wcslen(entry));
    FreeEnvironmentStringsW(block);
    write_utf8(file, L"runtime", 7);
    for (char **entry = _environ; entry != NULL && *entry != NULL; ++entry) {
        wchar_t wide[32768];
        const int units = MultiByteToWideChar(CP_ACP, 0, *entry, -1, wide, 32768);
        if (units > 0) write_utf8(file, wide, units - 1);
    }
    CloseHandle(file);
}

/* One append at a time: Wine does not append atomically across threads. */
static SRWLOCK append_lock = SRWLOCK_INIT;

static void append(const char *out, const char *text) {
    AcquireSRWLockExclusive(&append_lock);
    const HANDLE file = CreateFileA(out, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD put = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, text, (DWORD)strlen(text), &put, NULL);
        CloseHandle(file);
    }
    ReleaseSRWLockExclusive(&append_lock);
}

static void barrier(const char *out, const char *count_text) {
    const LONG count = count_text != NULL ? atol(count_text) : 0;
    InterlockedIncrement(&inside);
    const DWORD start = GetTickCount();
    while (inside < count && GetTickCount() - start < 60000) Sleep(5);
    append(out, inside >= count ? "met\n" : "timed out\n");
    /* Stay until every call has seen the count. */
    Sleep(200);
    InterlockedDecrement(&inside);
}

/* Not known to be null where it is used: the write is made, and faults. */
static volatile LONG_PTR nowhere = 0;

static void crash(void) { *(volatile int *)nowhere = 1; }

static unsigned __stdcall probe_init(void) { return 7001; }

static int __stdcall probe_speed_detect(unsigned handle, int enable) {
    (void)handle;
    (void)enable;
    return 1;
}

static int __stdcall probe_enum_stalls(unsigned handle, void *device) {
    (void)handle;
    (void)device;
    append(getenv("KELMORA_PROBE_OUT"), "inside\n");
    Sleep(INFINITE);
    return 0;
}

/* Exported as DllGetClassObject (probe.def). */
int __stdcall probe_get_class_object(unsigned reserved, unsigned table, void *record) {
    void **slots = (void **)record;
    const char *what = getenv("KELMORA_PROBE");
    const char *out = getenv("KELMORA_PROBE_OUT");
    (void)reserved;
    if (what == NULL || out == NULL) return 1;
    if (strcmp(what, "stall") == 0) {
        if (table == 1) {
            /* A slot holds a function's address (copied: C has no cast
             * between function and object pointers). */
            unsigned(__stdcall *init)(void) = probe_init;
            int(__stdcall *enum_devices)(unsigned, void *) = probe_enum_stalls;
            int(__stdcall *speed_detect)(unsigned, int) = probe_speed_detect;
            memcpy(&slots[3], &init, sizeof init);
            memcpy(&slots[8], &enum_devices, sizeof enum_devices);
            memcpy(&slots[10], &speed_detect, sizeof speed_detect);
        }
        return table == 1 || table == 5 ? 0 : 1;
    }
    if (table == 1) {
        if (strcmp(what, "crash") == 0) crash();
        if (strcmp(what, "environment") == 0) dump_environment(out);
        else if (strcmp(what, "barrier") == 0) barrier(out, getenv("KELMORA_PROBE_COUNT"));
        else if (strcmp(what, "pause") == 0) Sleep((DWORD)atol(getenv("KELMORA_PROBE_MS")));
    }
    return 1;
}
