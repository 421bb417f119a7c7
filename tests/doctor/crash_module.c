/* A device module that ends the process of whoever runs its code, as a
   broken device module may: in DllGetClassObject it writes through a null
   pointer, or, as KELMORA_CRASH_AT in the environment says,
     load   writes through a null pointer as it is loaded (POSIX: a
            constructor; Windows runs DllMain under the loader's own
            handler, which fails the load instead);
     exit   ends the process with exit code 3 in DllGetClassObject.
   doctor runs such code in a child process, and reports how it ended. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
/* Exported as DllGetClassObject by crash_module.def. */
#define ENTRY_POINT int32_t __stdcall crash_get_class_object
#else
#define ENTRY_POINT __attribute__((visibility("default"))) int32_t DllGetClassObject
#endif

static int crash_at(const char *where) {
    const char *at = getenv("KELMORA_CRASH_AT");
    return at != NULL && strcmp(at, where) == 0;
}

static void write_nowhere(void) {
    volatile int *nowhere = NULL;
    *nowhere = 1;
}

#if !defined(_WIN32)
__attribute__((constructor)) static void crash_on_load(void) {
    if (crash_at("load")) write_nowhere();
}
#endif

ENTRY_POINT(uint32_t reserved, uint32_t table, void *record);
ENTRY_POINT(uint32_t reserved, uint32_t table, void *record) {
    (void)reserved;
    (void)table;
    (void)record;
    if (crash_at("exit")) exit(3);
    write_nowhere();
    return 1;
}
