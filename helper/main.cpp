// kelmora_vedorur32.exe: the 32-bit helper of the 64-bit kelmora_vedorur.dll.
// The DLL starts it from its own folder, one per host process, and it runs
// the host's calls with the library linked in (src/bridge/).
#include "helper_side.h"

int main(int argc, char **argv) { return kelmora::bridge::run_helper(argc, argv); }
