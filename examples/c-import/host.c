/* A host that links the import library: the functions are called by name,
 * as the header declares them.
 *
 *   MinGW:       i686-w64-mingw32-gcc -Iinclude examples\c-import\host.c -Llib -lkelmora_vedorur -o host.exe
 *   Visual C++:  cl /I include examples\c-import\host.c lib\kelmora_vedorur.lib
 *   64-bit:      the same with x86_64-w64-mingw32-gcc and -Llib64, or lib64\kelmora_vedorur.lib
 *
 * Put bin\kelmora_vedorur.dll beside host.exe (64-bit: bin64\kelmora_vedorur.dll
 * and bin64\kelmora_vedorur32.exe), and, to try it without a dongle,
 * tools\VEDorur.dll with VEDORUR_SIM_DISK set. */
#include "../common/example.h"

int main(void) {
    return example_run(write_file_to_disk, write_file_to_dongle);
}
