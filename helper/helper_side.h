// The helper's side of the bridge: kelmora_vedorur32.exe, which the 64-bit
// kelmora_vedorur.dll starts beside itself to run its host's calls with the
// library linked in (see bridge/protocol.h).
#pragma once

namespace kelmora::bridge {

// Serves the calls of the host that started this process until the host
// unloads the DLL or ends; `argc` and `argv` are the command line's.
// Returns only when the command line names no host (not started by the
// DLL), with the exit status to end with.
int run_helper(int argc, char **argv);

}  // namespace kelmora::bridge
