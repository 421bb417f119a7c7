// The simulator's version record on POSIX. A shared object has no version
// resource; the strings of VEDorur.rc's stand in a section of their own,
// as NUL-terminated key and value pairs, so that kelmora-send doctor can
// tell the simulated device on every platform. The versions are the
// build's, as in the resource.
namespace {

#define VEDORUR_SIM_STRING(key, value) key "\0" value "\0"

// clang-format off
[[gnu::section("kelmora_version"), gnu::used]] const char kVersionRecord[] =
    VEDORUR_SIM_STRING("FileDescription",
                       "Simulated VEDorur device module: keeps the virtual disk in a folder on the PC")
    VEDORUR_SIM_STRING("FileVersion", VEDORUR_SIM_FILE_VERSION)
    VEDORUR_SIM_STRING("InternalName", "VEDorur simulator")
    VEDORUR_SIM_STRING("OriginalFilename", "libVEDorur.so")
    VEDORUR_SIM_STRING("ProductName", "kelmora_vedorur test tools")
    VEDORUR_SIM_STRING("ProductVersion", VEDORUR_SIM_PRODUCT_VERSION)
    VEDORUR_SIM_STRING("Simulator", "yes: no dongle is written");
// clang-format on

#undef VEDORUR_SIM_STRING

}  // namespace
