// The channel between the 64-bit kelmora_vedorur.dll and its 32-bit helper
// kelmora_vedorur32.exe, which runs each call of a 64-bit host in a 32-bit
// process, where the device module can load.
//
// The DLL starts the helper with the command line
//     "<the DLL's folder>\kelmora_vedorur32.exe" <host process> <control pipe>
// naming two handles it inherits (and only these and the host's standard
// handles): the host process, which the helper waits on, and the read end
// of the control pipe. Over the control pipe the DLL sends a Hello, then one
// Connection for each connection it opens: a Board (memory both map), two
// events and the read end of a pipe, whose helper handles the DLL has put
// into the helper itself.
//
// A connection carries one call at a time, on its Board, without a message:
// the DLL writes the request there (or, when it does not fit, on the pipe),
// numbers the call and wakes the helper; the helper marks the call taken,
// runs it, puts the tag the call accepts (with the number the acceptance
// took) and the trace lines the call prints on the Board as they happen,
// and then the result with the number of the call it answers. A side that
// waits for the other looks at the Board for a bounded while before it
// sleeps on its event, and is woken only when it sleeps; the DLL sleeps on
// the result event and on the helper's process at once, so that a helper
// that ends during a call is seen at once, and finds on the Board what the
// call reported. A result, a taken mark or trace lines that name another
// call are a broken helper's, which the DLL ends. Calls on several
// connections run at the same time.
//
// Only the DLL and the helper hold the Board, the events and the pipe:
// none has a name (there is none to open), their handles are never
// inheritable in either process (the control pipe's read end only while
// the helper is created), and a pipe's read end in another process can
// only read.
//
// Every message on a pipe is a Header and `size` bytes of body; every
// number has a fixed width and the byte order both processes share (x86).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelmora::bridge {

inline constexpr char16_t kHelperFile[] = u"kelmora_vedorur32.exe";

// Room the DLL asks for in the request pipe: a request that does not fit
// its Board rarely waits for the helper to read.
inline constexpr uint32_t kPipeBuffer = 64 * 1024;

struct Header {
    uint32_t kind;
    uint32_t size;  // bytes of body after the header
};

// ---- the control pipe (DLL to helper) ----------------------------------------

enum ControlKind : uint32_t {
    // Body: HelloBody, then the host's executable folder and the DLL's
    // folder, `executable_units` and `library_units` UTF-16 units (either
    // may be empty: a folder too long for a full path).
    kHello = 1,
    // Body: ConnectionBody.
    kConnection = 2,
};

// 2: the call on the Board, numbered; each acceptance numbered.
inline constexpr uint32_t kProtocolVersion = 2;

struct HelloBody {
    uint32_t version;
    uint32_t executable_units;
    uint32_t library_units;
};

// Handle values in the helper's process.
struct ConnectionBody {
    uint32_t board;          // the Board's section, which the helper maps and closes
    uint32_t request_event;  // auto-reset: the DLL sets it for a request when the helper sleeps
    uint32_t result_event;   // auto-reset: the helper sets it for a result when the DLL sleeps
    uint32_t requests;       // read end: a request that does not fit the Board
};

// ---- a connection: the Board -------------------------------------------------

inline constexpr uint32_t kBoardBytes = 64 * 1024;
// Room for every trace line of a call, each with CR LF (the helper checks).
inline constexpr uint32_t kBoardTraceBytes = 16 * 1024;

// Calls are numbered 1, 2, ... on each connection. The DLL writes the
// request, `request_size`, `request_on_pipe`, then `call`; the helper writes
// `taken`, the trace and `accepted` while the call runs, then `result` and
// `answered`. `answered` is 0 between calls: the DLL clears it when it takes
// the result, so that a result the helper posts after it shows at the next
// call.
struct alignas(64) Board {
    // ---- written by the DLL
    std::atomic<uint32_t> call;  // the number of the call whose request is here; 0: none yet
    uint32_t request_size;       // bytes of the request
    uint32_t request_on_pipe;    // 1: they come on the pipe, not in `request`
    // 1: the DLL sleeps on the result event, or is about to (the helper
    // clears it when it wakes the DLL).
    std::atomic<uint32_t> dll_sleeps;
    uint8_t dll_room[48];
    // ---- written by the helper
    std::atomic<uint32_t> taken;     // the number of the call the helper has begun
    std::atomic<uint32_t> answered;  // the number of the call `result` answers; 0: none
    int32_t result;                  // the call's result
    // 1: the helper sleeps on the request event, or is about to (the DLL
    // clears it when it wakes the helper).
    std::atomic<uint32_t> helper_sleeps;
    // The last record a call on this connection accepted: the number its
    // acceptance took in the helper (from 1, in the order of acceptance
    // across all connections) in the upper half, its tag's four bytes in
    // the lower; 0 when none has. Written as the record passes its check,
    // before the device write.
    std::atomic<uint64_t> accepted;
    std::atomic<uint32_t> trace_call;  // the call whose trace lines `trace` holds
    std::atomic<uint32_t> trace_size;  // bytes of whole lines in `trace`, each ending in CR LF
    uint8_t helper_room[32];
    char trace[kBoardTraceBytes];
    // The request, when it fits.
    uint8_t request[kBoardBytes - 128 - kBoardTraceBytes];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free, "address-free across both processes");
static_assert(sizeof(Board) == kBoardBytes, "the same layout in both processes");
static_assert(offsetof(Board, taken) == 64 && offsetof(Board, trace) == 128);

// ---- a connection: requests (DLL to helper) ----------------------------------

enum Call : uint32_t {
    kWriteFileToDisk = 1,
    kWriteFileToDongle = 2,
};

// Which pointer arguments the host passed (the others were null).
enum Present : uint32_t {
    kHasName = 1u << 0,
    kHasBuffer = 1u << 1,
    kHasPcFile = 1u << 2,
    kHasFolder = 1u << 3,
};

// A string argument is sent up to this many bytes. A longer one names no
// file (it widens to more UTF-16 units than any path can hold) and is over
// the 255-character limit of a composed name: cut there, it does the same.
inline constexpr uint32_t kMaxStringBytes = 128 * 1024;

// A request: RequestBody, then `name_size`, `folder_size` and `pc_file_size`
// bytes of the narrow strings (without their terminators), `buffer_size`
// bytes of the record buffer (0, 128 or 144: what the call compares), and
// the host's current directory and environment block as UTF-16 units (the
// block with its terminators, the empty entry after the last included). No
// directory (0 units) when the system could not give the host's: the
// helper then resolves no relative PC path, rather than in a folder the
// host is not in.
struct RequestBody {
    uint32_t call;
    uint32_t code_page;  // the host's ANSI code page
    // The tag the DLL keeps: a new helper's last_tag until it stores one
    // of its own (record.h, seed_last_tag); every tag since has been
    // accepted there.
    uint8_t last_tag[4];
    int32_t length;
    int32_t mode;
    uint32_t open_arg;
    uint32_t present;
    uint32_t name_size;
    uint32_t folder_size;
    uint32_t pc_file_size;
    uint32_t buffer_size;
    uint32_t directory_units;
    uint32_t environment_units;
};

// ---- the helper's exit status --------------------------------------------------

// What the helper ends with; the DLL logs it when the helper ends during a
// call. Any other value is the system's (a crash, or a helper killed).
enum ExitStatus : uint32_t {
    kExitDone = 0,      // the host unloaded the DLL or ended
    kExitUsage = 2,     // not started by the DLL
    kExitProtocol = 3,  // a message that is not one; the DLL ends a helper with it
                        // that breaks the protocol
};

// Bytes of the record buffer that `call` compares, as its checks read them:
// 144 for a transfer record, 128 for a follow-up; 0 where the length is
// refused before the buffer is read.
constexpr uint32_t compared_bytes(uint32_t call, int32_t length, int32_t mode) {
    if (length == 144) return call == kWriteFileToDongle && mode == 0 ? 128 : 144;
    if (length == 128 && call == kWriteFileToDongle && mode == 0) return 128;
    return 0;
}

}  // namespace kelmora::bridge
