/* A host that loads the DLL at run time: LoadLibrary with the full path of
 * kelmora_vedorur.dll beside the program (never a bare name, which could
 * pick up another copy), GetProcAddress by the plain export names, and calls
 * through __cdecl function pointers (write_file_to_disk_fn and
 * write_file_to_dongle_fn in ../common/example.h). No import library.
 *
 *   MinGW:       i686-w64-mingw32-gcc -Iinclude examples\runtime-load\host.c -o host.exe
 *   Visual C++:  cl /I include examples\runtime-load\host.c
 *
 * Built as a 64-bit program (x86_64-w64-mingw32-gcc, or cl for x64), it
 * loads the 64-bit DLL of bin64\, which needs bin64\kelmora_vedorur32.exe
 * beside it. */
#include <windows.h>

#include "../common/example.h"

int main(void) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    char *slash;
    HMODULE library;
    write_file_to_disk_fn to_disk;
    write_file_to_dongle_fn to_dongle;
    int status;

    slash = strrchr(path, '\\');
    if (length == 0 || length >= MAX_PATH || slash == NULL ||
        (size_t)(slash + 1 - path) + sizeof "kelmora_vedorur.dll" > sizeof path)
        return example_failed("cannot find the program's folder", 0);
    strcpy(slash + 1, "kelmora_vedorur.dll");

    library = LoadLibraryA(path);
    if (library == NULL) return example_failed("cannot load kelmora_vedorur.dll", (long)GetLastError());
    /* GetProcAddress returns a generic pointer; the cast through void
     * pointers keeps strict compilers quiet. */
    to_disk = (write_file_to_disk_fn)(void (*)(void))GetProcAddress(library, "write_file_to_disk");
    to_dongle =
        (write_file_to_dongle_fn)(void (*)(void))GetProcAddress(library, "write_file_to_dongle");
    if (to_disk == NULL || to_dongle == NULL) {
        FreeLibrary(library);
        return example_failed("kelmora_vedorur.dll lacks an export", 0);
    }
    status = example_run(to_disk, to_dongle);
    FreeLibrary(library);
    return status;
}
