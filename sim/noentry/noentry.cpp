// A module that answers to the device library's name and loads, but has no
// DllGetClassObject. Its one export does nothing that matters.
#include <cstdint>

#if defined(_WIN32)
#define NOENTRY_EXPORT
#else
#define NOENTRY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NOENTRY_EXPORT int32_t vedorur_noentry_marker(void) { return 1; }
