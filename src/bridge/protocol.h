// The channel between the 64-bit kelmora_vedorur.dll and its 32-bit helper
// kelmora_vedorur32.exe, which runs each call of a 64-bit host in a 32-bit
// process, where the device module can load.
//
// The DLL starts the helper with the command line
//     "<the DLL's folder>\kelmora_vedorur32.exe" <host process> <control pipe>
// naming two handles it inherits (and only these and the host's standard
// handles): the host process, which the helper waits on, and the read end
// of the control pipe. Over the control pipe the DLL sends a Hello, then one
// Connection for each connection it opens: two anonymous pipes and a Board
// (memory both map), whose helper handles the DLL has put into the helper
// itself. A connection carries one call at a time: a Request, then the
// Result. While the call runs, the helper puts the tag the call accepts
// and the trace lines it prints on the Board, without a message, where the
// DLL finds them also when the helper ends during the call. Calls on
// several connections run at the same time.
//
// Only the host holds a write end of any pipe the helper reads: the pipes
// are anonymous (there is no name to open), their ends are never
// inheritable in either process except the control pipe's read end while
// the helper is created, and a read end in another process can only read.
// Nor does the Board have a name.
//
// Every message is a Header and `size` bytes of body; every number has a
// fixed width and the byte order both processes share (x86).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelmora::bridge {

inline constexpr char16_t kHelperFile[] = u"kelmora_vedorur32.exe";

// Room the DLL asks for in each pipe: a request with a large environment
// block rarely waits for the helper to read.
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

inline constexpr uint32_t kProtocolVersion = 1;

struct HelloBody {
    uint32_t version;
    uint32_t executable_units;
    uint32_t library_units;
};

// Handle values in the helper's process.
struct ConnectionBody {
    uint32_t requests;  // read end: requests from the DLL
    uint32_t replies;   // write end: results (and trace lines the Board has no room for)
    uint32_t board;     // the Board's section, which the helper maps and closes
};

// What a call reports before its result. The DLL empties it before each
// request and reads it after the result, or when the helper has ended.
inline constexpr uint32_t kBoardTraceBytes = 32 * 1024 - 16;

struct Board {
    std::atomic<uint32_t> tag_accepted;  // 1 once `tag` holds the tag of a record the call accepted
    uint8_t tag[4];
    std::atomic<uint32_t> trace_size;  // bytes of whole trace lines in `trace`
    uint32_t unused;
    char trace[kBoardTraceBytes];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(Board) == 32 * 1024, "the same layout in both processes");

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

// Body: RequestBody, then `name_size`, `folder_size` and `pc_file_size`
// bytes of the narrow strings (without their terminators), `buffer_size`
// bytes of the record buffer (0, 128 or 144: what the call compares), and
// the host's current directory and environment block as UTF-16 units (the
// block with its terminators, the empty entry after the last included). No
// directory (0 units) when the system could not give the host's: the
// helper then resolves no relative PC path, rather than in a folder the
// host is not in.
inline constexpr uint32_t kRequest = 1;

struct RequestBody {
    uint32_t call;
    uint32_t code_page;  // the host's ANSI code page
    // The tag the DLL keeps: a new helper's last_tag at its first call.
    // Then the helper's own is the newer: every tag since has been accepted
    // there.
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

// ---- a connection: replies (helper to DLL) -----------------------------------

enum ReplyKind : uint32_t {
    // Body: one trace line, with its line break, which the Board had no
    // room for; the lines on the Board come before it, and every later
    // line of the call comes this way too.
    kTrace = 1,
    kResult = 3,  // body: the call's int32_t result; the call is over
};

// The longest reply body: a trace line, whose text takes at most
// platform::kConsoleTextRoom bytes and its words a few more.
inline constexpr uint32_t kMaxReplyBody = 4352;

// ---- the helper's exit status --------------------------------------------------

// What the helper ends with; the DLL logs it when the helper ends during a
// call. Any other value is the system's (a crash, or a helper killed).
enum ExitStatus : uint32_t {
    kExitDone = 0,      // the host unloaded the DLL or ended
    kExitUsage = 2,     // not started by the DLL
    kExitProtocol = 3,  // a message that is not one; the DLL ends a helper with it
                        // that breaks the protocol or closes a connection and stays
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
