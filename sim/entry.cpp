// The module's one export, DllGetClassObject.
//
// On Windows <objbase.h> declares a COM function of that name with another
// signature, so this file never includes <windows.h>: the function is
// defined as sim_get_class_object and VEDorur.def exports it under the
// name the caller looks up.
#include <type_traits>

#include "device/vedorur.h"
#include "sim.h"

#if defined(_WIN32)
#define VEDORUR_SIM_ENTRY sim_get_class_object
#define VEDORUR_SIM_EXPORT
#else
#define VEDORUR_SIM_ENTRY DllGetClassObject
#define VEDORUR_SIM_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VEDORUR_SIM_EXPORT int32_t VEDORUR_CALL VEDORUR_SIM_ENTRY(uint32_t reserved,
                                                                     uint32_t table, void *record) {
    return vedorur_sim::get_class_object(reserved, table, record);
}

static_assert(std::is_same_v<decltype(&VEDORUR_SIM_ENTRY), vedorur::DllGetClassObjectFn>,
              "the entry point must match the caller's declaration");
