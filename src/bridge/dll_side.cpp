// The 64-bit kelmora_vedorur.dll: both exports, each run in the 32-bit
// helper kelmora_vedorur32.exe beside the DLL (bridge/protocol.h). The DLL
// starts the helper at the first call, keeps last_tag, prints each call's
// trace lines before the call returns, and logs its own two failures: the
// helper could not be started (901), or it ended during the call (902).
//
// Each call takes a connection of its own from a pool, so calls from
// several threads run at the same time in the helper. A helper that has
// ended is started again by the next call; a call waits on its helper's
// process as well as on its result, so a call whose helper dies returns.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "bridge/protocol.h"
#include "bridge/wait.h"
#include "common/scope_exit.h"
#include "diag/failures.h"
#include "kelmora_vedorur.h"
#include "platform/module_search.h"
#include "record/record.h"

namespace kelmora::bridge {
namespace {

// Calls at the same time beyond this many wait for a connection.
constexpr size_t kMaxConnections = 64;
// How long a helper that has dropped a call may take to end.
constexpr DWORD kEndWait = 5000;
// Room for the longest path the system takes (a current directory).
constexpr size_t kLongPathUnits = 32768;

struct Arguments {
    uint32_t call;
    const char *name;
    const void *buffer;
    int32_t length;
    const char *pc_file;
    const char *folder;
    int32_t mode;
    uint32_t open_arg;
};

struct Connection {
    bool open;
    bool busy;
    uint32_t generation;   // of the helper it belongs to
    uint32_t calls;        // the number of its last call
    HANDLE request_event;  // this process's handles of the two events
    HANDLE result_event;
    HANDLE requests;  // write end: a request that does not fit the Board
    HANDLE process;   // the helper's, for its end and its exit status
    Board *board;
};

// The helper that runs, or none; `generation` counts the helpers started.
struct Helper {
    HANDLE process;
    HANDLE control;  // write end of the control pipe
    uint32_t generation;
};

SRWLOCK pool_lock = SRWLOCK_INIT;
CONDITION_VARIABLE connection_free = CONDITION_VARIABLE_INIT;
Helper helper = {};
Connection connections[kMaxConnections] = {};
// The helper's path, folder and command line, made under pool_lock. A
// program is started from a full path of MAX_PATH units at most; one unit
// more shows a longer path of the DLL, which the system cuts there.
wchar_t helper_path[MAX_PATH + 1] = {};
wchar_t helper_folder[MAX_PATH] = {};
wchar_t command_line[MAX_PATH + 64] = {};

Failure start_failure(uint32_t call) {
    return call == kWriteFileToDisk ? Failure::DiskHelperStart : Failure::DongleHelperStart;
}

Failure ended_failure(uint32_t call) {
    return call == kWriteFileToDisk ? Failure::DiskHelperEnded : Failure::DongleHelperEnded;
}

HMODULE this_module() {
    HMODULE self = nullptr;
    (void)GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&helper), &self);
    return self;
}

void close(HANDLE &handle) {
    if (handle != nullptr) (void)CloseHandle(handle);
    handle = nullptr;
}

bool write_all(HANDLE pipe, const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        DWORD put = 0;
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!WriteFile(pipe, bytes, chunk, &put, nullptr) || put == 0) return false;
        bytes += put;
        size -= put;
    }
    return true;
}

// Decimal digits of `value` at `out`; returns the end.
wchar_t *put_decimal(wchar_t *out, uint64_t value) {
    wchar_t digits[20] = {};
    size_t count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

// The folder of a module as the library's device module search reads it:
// empty when the module's path does not fit a full path.
size_t module_folder(HMODULE module, char16_t (&path)[platform::search::kPathUnits]) {
    const DWORD length =
        GetModuleFileNameW(module, reinterpret_cast<wchar_t *>(path), platform::search::kPathUnits);
    if (length >= platform::search::kPathUnits) return 0;
    size_t folder = length;
    while (folder > 0 && path[folder - 1] != u'\\') --folder;
    return folder;
}

// ---- the helper ------------------------------------------------------------------

// The status of a helper that has ended or is ending; one that has not
// ended after kEndWait is ended with kExitProtocol.
DWORD exit_status(HANDLE process) {
    if (WaitForSingleObject(process, kEndWait) == WAIT_TIMEOUT) {
        (void)TerminateProcess(process, kExitProtocol);
        (void)WaitForSingleObject(process, kEndWait);
    }
    DWORD status = 0;
    (void)GetExitCodeProcess(process, &status);
    return status;
}

// Closes an open connection (open_connection gave it all its parts),
// whose helper has ended or is ending.
void close_connection(Connection &connection) {
    close(connection.request_event);
    close(connection.result_event);
    close(connection.requests);
    close(connection.process);
    (void)UnmapViewOfFile(connection.board);
    connection = {};
}

// ---- last_tag ----------------------------------------------------------------------

// The tag of the record accepted last: of the latest helper that accepted
// one, the acceptance with the highest number there. A helper numbers its
// acceptances in their order (bridge/protocol.h); one started later
// accepts after every acceptance of one before it.
struct KeptTag {
    uint32_t generation;
    uint32_t sequence;
    uint32_t bits;
};

SRWLOCK tag_lock = SRWLOCK_INIT;
KeptTag kept_tag = {};

// What the Board of a connection of the helper `generation` says was
// accepted last there, kept if it is the newest.
void keep_accepted(uint32_t generation, const Board &board) {
    const uint64_t accepted = board.accepted.load(std::memory_order_acquire);
    if (accepted == 0) return;
    const auto sequence = static_cast<uint32_t>(accepted >> 32);
    AcquireSRWLockExclusive(&tag_lock);
    if (generation != kept_tag.generation ? generation > kept_tag.generation
                                          : static_cast<int32_t>(sequence - kept_tag.sequence) > 0)
        kept_tag = {generation, sequence, static_cast<uint32_t>(accepted)};
    ReleaseSRWLockExclusive(&tag_lock);
}

void load_kept_tag(uint8_t (&tag)[4]) {
    AcquireSRWLockShared(&tag_lock);
    std::memcpy(tag, &kept_tag.bits, sizeof tag);
    ReleaseSRWLockShared(&tag_lock);
}

// Forgets the helper (under pool_lock), which has ended: what its Boards
// say was accepted is kept first, so that the next helper starts with the
// tag accepted last, whichever call comes back last. Its control pipe and
// idle connections are closed; connections in use are closed by their
// calls.
void retire_helper() {
    for (Connection &connection : connections)
        if (connection.open && connection.generation == helper.generation)
            keep_accepted(connection.generation, *connection.board);
    close(helper.control);
    close(helper.process);
    for (Connection &connection : connections)
        if (connection.open && !connection.busy) close_connection(connection);
}

bool send_hello(HANDLE control) {
    char16_t executable[platform::search::kPathUnits] = {};
    char16_t library[platform::search::kPathUnits] = {};
    const size_t executable_units = module_folder(nullptr, executable);
    const size_t library_units = module_folder(this_module(), library);
    const HelloBody hello = {kProtocolVersion, static_cast<uint32_t>(executable_units),
                             static_cast<uint32_t>(library_units)};
    const Header header = {
        kHello, static_cast<uint32_t>(sizeof hello + (executable_units + library_units) * 2)};
    return write_all(control, &header, sizeof header) && write_all(control, &hello, sizeof hello) &&
           write_all(control, executable, executable_units * 2) &&
           write_all(control, library, library_units * 2);
}

constexpr size_t kHelperFileUnits = sizeof kHelperFile / sizeof kHelperFile[0];  // with its NUL

// The helper's full path beside this DLL into helper_path and its folder
// into helper_folder; the folder's length in units (0 when the DLL's path
// has no folder). False with the system's error.
bool compose_helper_path(size_t &folder_units, DWORD &error) {
    const DWORD length = GetModuleFileNameW(this_module(), helper_path, MAX_PATH + 1);
    if (length == 0) {
        error = GetLastError();
        return false;
    }
    size_t end = length;
    while (end > 0 && helper_path[end - 1] != L'\\') --end;
    if (length > MAX_PATH || end + kHelperFileUnits > MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    for (size_t i = 0; i < kHelperFileUnits; ++i)
        helper_path[end + i] = static_cast<wchar_t>(kHelperFile[i]);
    std::wmemcpy(helper_folder, helper_path, end);
    helper_folder[end] = 0;
    folder_units = end;
    return true;
}

// The host's standard handles for the helper's startup information, each
// made an inheritable copy (kept in `copies`, added to `inherited`) where
// it is a kernel handle; one that cannot be copied is none for the helper,
// which writes nothing to them itself. The console handles of systems
// before Windows 8 (values ending in binary 11) are none: they reach the
// helper through the console it shares, as they are.
void standard_handles(HANDLE (&standard)[3], HANDLE (&copies)[3], HANDLE *inherited,
                      size_t &inherited_count) {
    constexpr DWORD kStandard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE self = GetCurrentProcess();
    for (size_t i = 0; i < 3; ++i) {
        standard[i] = GetStdHandle(kStandard[i]);
        if (standard[i] == nullptr || standard[i] == INVALID_HANDLE_VALUE) continue;
        if ((reinterpret_cast<uintptr_t>(standard[i]) & 3) == 3) continue;
        if (!DuplicateHandle(self, standard[i], self, &copies[i], 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            standard[i] = nullptr;
            continue;
        }
        standard[i] = copies[i];
        inherited[inherited_count++] = copies[i];
    }
}

// Whether this process has a console, also one without a window (a host
// started with CREATE_NO_WINDOW, whose GetConsoleWindow() is null):
// GetConsoleCP() is 0 without one. Wine gives 0 too for a console made
// for a process without a display (CREATE_NEW_CONSOLE), which still lists
// the process as attached.
bool console_attached() {
    DWORD attached[1] = {};
    return GetConsoleCP() != 0 || GetConsoleProcessList(attached, 1) != 0;
}

// "<path>" <host process> <control pipe> into command_line.
void compose_command_line(size_t folder_units, HANDLE host, HANDLE control_read) {
    wchar_t *out = command_line;
    *out++ = L'"';
    std::wmemcpy(out, helper_path, folder_units + kHelperFileUnits - 1);
    out += folder_units + kHelperFileUnits - 1;
    *out++ = L'"';
    *out++ = L' ';
    out = put_decimal(out, reinterpret_cast<uintptr_t>(host));
    *out++ = L' ';
    out = put_decimal(out, reinterpret_cast<uintptr_t>(control_read));
    *out = 0;
}

// Starts the helper from this DLL's folder (under pool_lock). It inherits
// the host process handle (to wait on), the control pipe's read end and the
// host's standard handles, and nothing else. False with the system's error.
bool start_helper(DWORD &error) {
    size_t folder_units = 0;
    if (!compose_helper_path(folder_units, error)) return false;

    HANDLE control_read = nullptr, control_write = nullptr, host = nullptr;
    HANDLE standard[3] = {};
    HANDLE copies[3] = {};
    bool started = false;
    ScopeExit release([&] {
        if (!started) close(control_write);
        close(control_read);
        close(host);
        for (HANDLE &copy : copies) close(copy);
    });
    const auto failed = [&error] {
        error = GetLastError();
        return false;
    };
    const HANDLE self = GetCurrentProcess();
    // The helper waits on the host's process, and tells by its query right
    // that the handle is one, which a command line typed by hand does not
    // name.
    if (!CreatePipe(&control_read, &control_write, nullptr, kPipeBuffer) ||
        !DuplicateHandle(self, self, self, &host, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                         TRUE, 0) ||
        !SetHandleInformation(control_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return failed();
    HANDLE inherited[5] = {host, control_read};
    size_t inherited_count = 2;
    standard_handles(standard, copies, inherited, inherited_count);

    alignas(16) uint8_t attributes_room[256] = {};
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_room);
    SIZE_T attributes_size = sizeof attributes_room;
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size)) return failed();
    ScopeExit delete_attributes([attributes] { DeleteProcThreadAttributeList(attributes); });
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr))
        return failed();

    compose_command_line(folder_units, host, control_read);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard[0];
    startup.StartupInfo.hStdOutput = standard[1];
    startup.StartupInfo.hStdError = standard[2];
    startup.lpAttributeList = attributes;
    // The helper shares the host's console, and has none when the host has
    // none: a console of its own would open CON, CONIN$ and CONOUT$ where
    // the host's calls could not.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (console_attached() ? 0 : DETACHED_PROCESS);
    // It starts in its own folder, never the host's current one: Wine keeps
    // the folder a process started in open for the process's life, and the
    // host could not remove it.
    PROCESS_INFORMATION process = {};
    // (A module's path is a full one: its folder is never empty.)
    if (!CreateProcessW(helper_path, command_line, nullptr, nullptr, TRUE, flags, nullptr,
                        helper_folder, &startup.StartupInfo, &process))
        return failed();
    started = true;
    (void)CloseHandle(process.hThread);
    // A helper that ends before it reads this shows at the first connection.
    (void)send_hello(control_write);
    helper.process = process.hProcess;
    helper.control = control_write;
    ++helper.generation;
    return true;
}

// Opens a connection to the helper (under pool_lock): a Board, two events
// and a pipe, whose helper handles are moved (the pipe's read end) or
// copied into the helper, announced on the control pipe. False when the
// helper does not take it (it has ended: `error` 0), or with the system's
// error when this process cannot make its part (the helper runs on).
bool open_connection(Connection &connection, DWORD &error) {
    HANDLE section = nullptr, request_event = nullptr, result_event = nullptr;
    HANDLE request_read = nullptr, request_write = nullptr, process = nullptr;
    Board *board = nullptr;
    const HANDLE self = GetCurrentProcess();
    const auto undo = [&](DWORD why) {
        error = why;
        close(section);
        if (board != nullptr) (void)UnmapViewOfFile(board);
        close(request_event);
        close(result_event);
        close(request_read);
        close(request_write);
        close(process);
        return false;
    };
    // Each failure's error is taken at once: a later call that succeeds
    // may change it.
    section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Board),
                                 nullptr);
    if (section == nullptr) return undo(GetLastError());
    board = static_cast<Board *>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Board)));
    if (board == nullptr) return undo(GetLastError());
    request_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (request_event == nullptr) return undo(GetLastError());
    result_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (result_event == nullptr || !CreatePipe(&request_read, &request_write, nullptr, kPipeBuffer))
        return undo(GetLastError());
    // The helper's copies; the mapped view keeps the Board for this process.
    HANDLE helper_board = nullptr, helper_request_event = nullptr, helper_result_event = nullptr,
           helper_requests = nullptr;
    const auto give = [&](HANDLE &handle, HANDLE &given, DWORD options) {
        const bool done = DuplicateHandle(self, handle, helper.process, &given, 0, FALSE,
                                          DUPLICATE_SAME_ACCESS | options) != 0;
        if ((options & DUPLICATE_CLOSE_SOURCE) != 0) handle = nullptr;
        return done;
    };
    const bool given = give(section, helper_board, DUPLICATE_CLOSE_SOURCE) &&
                       give(request_event, helper_request_event, 0) &&
                       give(result_event, helper_result_event, 0) &&
                       give(request_read, helper_requests, DUPLICATE_CLOSE_SOURCE);
    const auto value = [](HANDLE handle) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
    };
    const ConnectionBody body = {value(helper_board), value(helper_request_event),
                                 value(helper_result_event), value(helper_requests)};
    const Header header = {kConnection, sizeof body};
    uint8_t message[sizeof header + sizeof body] = {};
    std::memcpy(message, &header, sizeof header);
    std::memcpy(message + sizeof header, &body, sizeof body);
    // A copy into a helper that has ended fails: that is its end, not this
    // process's failure.
    if (!given) {
        const DWORD why = GetLastError();
        return undo(WaitForSingleObject(helper.process, 0) == WAIT_OBJECT_0 ? 0 : why);
    }
    if (!write_all(helper.control, message, sizeof message)) return undo(0);
    if (!DuplicateHandle(self, helper.process, self, &process, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return undo(GetLastError());
    connection = {true,         false,         helper.generation, 0,    request_event,
                  result_event, request_write, process,           board};
    return true;
}

// What keeps a call from its helper.
struct Refusal {
    Failure failure;
    DWORD value;
};

// A connection of a running helper, started when none runs; null when no
// helper can be had, with the failure to log.
Connection *acquire(uint32_t call, Refusal &refusal) {
    AcquireSRWLockExclusive(&pool_lock);
    ScopeExit unlock([] { ReleaseSRWLockExclusive(&pool_lock); });
    int starts = 0;
    for (;;) {
        // A helper that has ended is noticed when a call cannot reach it
        // (call() below); asking the system at every call would cost a call.
        if (helper.process == nullptr) {
            DWORD error = 0;
            if (!start_helper(error)) {
                refusal = {start_failure(call), error};
                return nullptr;
            }
            ++starts;
        }
        // An idle connection is the running helper's: retire_helper() closes
        // the idle ones of a helper that has ended, release() the others.
        Connection *empty = nullptr;
        for (Connection &connection : connections) {
            if (connection.open && !connection.busy) {
                connection.busy = true;
                return &connection;
            }
            if (!connection.open && empty == nullptr) empty = &connection;
        }
        if (empty == nullptr) {
            SleepConditionVariableSRW(&connection_free, &pool_lock, INFINITE, 0);
            continue;
        }
        DWORD error = 0;
        if (open_connection(*empty, error)) {
            empty->busy = true;
            return empty;
        }
        // This process is out of what a connection takes: the call cannot
        // reach the helper, which runs on for the next.
        if (error != 0) {
            refusal = {start_failure(call), error};
            return nullptr;
        }
        // The helper has ended, or ends at once after each start.
        const HANDLE ended = helper.process;
        if (starts >= 1) {
            refusal = {ended_failure(call), exit_status(ended)};
            retire_helper();
            return nullptr;
        }
        (void)exit_status(ended);
        retire_helper();
    }
}

// The helper of `connection`, which has ended, is forgotten, so that the
// next call starts another.
void forget_ended(const Connection &connection) {
    AcquireSRWLockExclusive(&pool_lock);
    if (helper.process != nullptr && connection.generation == helper.generation) retire_helper();
    ReleaseSRWLockExclusive(&pool_lock);
}

// Gives the connection back; one whose helper has gone, or that failed its
// call, is closed.
void release(Connection &connection, bool failed) {
    AcquireSRWLockExclusive(&pool_lock);
    if (failed || connection.generation != helper.generation || helper.process == nullptr)
        close_connection(connection);
    else
        connection.busy = false;
    ReleaseSRWLockExclusive(&pool_lock);
    WakeConditionVariable(&connection_free);
}

// ---- a call ----------------------------------------------------------------------

// Gathers a request on the Board, or into as few writes as it can to the
// pipe when it does not fit there.
class Gather {
public:
    Gather(Board &board, HANDLE pipe, size_t size)
        : board_(board), pipe_(size > sizeof board.request ? pipe : nullptr) {}

    void put(const void *data, size_t size) {
        if (size == 0) return;
        if (pipe_ == nullptr) {
            std::memcpy(board_.request + used_, data, size);
            used_ += size;
            return;
        }
        if (used_ + size > sizeof board_.request) flush();
        if (size > sizeof board_.request) {
            ok_ = ok_ && write_all(pipe_, data, size);
            return;
        }
        std::memcpy(board_.request + used_, data, size);
        used_ += size;
    }

    // False when the pipe is closed: the helper has ended.
    bool finish() {
        if (pipe_ != nullptr) flush();
        return ok_;
    }

private:
    // On the pipe the Board is the room the writes are gathered in.
    void flush() {
        ok_ = ok_ && write_all(pipe_, board_.request, used_);
        used_ = 0;
    }

    Board &board_;
    HANDLE pipe_;
    bool ok_ = true;
    size_t used_ = 0;
};

size_t string_size(const char *text) {
    return text == nullptr ? 0 : strnlen(text, kMaxStringBytes);
}

// A current directory longer than a call's own room is read here.
SRWLOCK long_directory_lock = SRWLOCK_INIT;
wchar_t long_directory[kLongPathUnits] = {};

// Posts the call with what the helper needs to run it as the host would:
// its code page, last_tag, current directory and environment block; the
// helper is woken if it sleeps. 0 when it is posted; else nothing was, and
// the system's error says why: the host's environment could not be read,
// or the request would not fit its size field. A helper that ends before
// it has taken all is seen by the wait for the result.
DWORD post_request(Connection &connection, const Arguments &arguments) {
    RequestBody body = {};
    body.call = arguments.call;
    body.code_page = GetACP();
    load_kept_tag(body.last_tag);
    body.length = arguments.length;
    body.mode = arguments.mode;
    body.open_arg = arguments.open_arg;
    body.present = (arguments.name != nullptr ? kHasName : 0u) |
                   (arguments.buffer != nullptr ? kHasBuffer : 0u) |
                   (arguments.pc_file != nullptr ? kHasPcFile : 0u) |
                   (arguments.folder != nullptr ? kHasFolder : 0u);
    body.name_size = static_cast<uint32_t>(string_size(arguments.name));
    body.folder_size = static_cast<uint32_t>(string_size(arguments.folder));
    body.pc_file_size = static_cast<uint32_t>(string_size(arguments.pc_file));
    body.buffer_size = arguments.buffer != nullptr
                           ? compared_bytes(arguments.call, arguments.length, arguments.mode)
                           : 0;

    wchar_t short_directory[1024] = {};
    const wchar_t *directory = short_directory;
    DWORD directory_units = GetCurrentDirectoryW(1024, short_directory);
    bool long_held = false;
    ScopeExit unlock_long([&long_held] {
        if (long_held) ReleaseSRWLockExclusive(&long_directory_lock);
    });
    if (directory_units >= 1024) {
        AcquireSRWLockExclusive(&long_directory_lock);
        long_held = true;
        directory_units = GetCurrentDirectoryW(kLongPathUnits, long_directory);
        directory = long_directory;
        if (directory_units >= kLongPathUnits) directory_units = 0;
    }
    body.directory_units = directory_units;

    // Without the host's environment the helper would run the call in
    // another: the call is not made.
    wchar_t *environment = GetEnvironmentStringsW();
    if (environment == nullptr) return GetLastError();
    ScopeExit free_environment([environment] { (void)FreeEnvironmentStringsW(environment); });
    // Entries, each with its NUL, and the NUL of the empty entry after them.
    const wchar_t *block = environment;
    size_t environment_units = 0;
    while (block[environment_units] != 0)
        environment_units += std::wcslen(block + environment_units) + 1;
    body.environment_units = static_cast<uint32_t>(environment_units + 1);

    const uint64_t size = sizeof body + uint64_t{body.name_size} + body.folder_size +
                          body.pc_file_size + body.buffer_size +
                          (uint64_t{body.directory_units} + body.environment_units) * 2;
    if (size > UINT32_MAX) return ERROR_BUFFER_OVERFLOW;
    Board &board = *connection.board;
    Gather out(board, connection.requests, size);
    const auto gather = [&] {
        out.put(&body, sizeof body);
        out.put(arguments.name, body.name_size);
        out.put(arguments.folder, body.folder_size);
        out.put(arguments.pc_file, body.pc_file_size);
        out.put(arguments.buffer, body.buffer_size);
        out.put(directory, body.directory_units * 2u);
        out.put(block, body.environment_units * 2u);
    };
    const bool on_pipe = size > sizeof board.request;
    if (!on_pipe) gather();
    board.request_size = static_cast<uint32_t>(size);
    board.request_on_pipe = on_pipe ? 1 : 0;
    board.call.store(++connection.calls, std::memory_order_seq_cst);
    if (board.helper_sleeps.exchange(0, std::memory_order_seq_cst) != 0)
        (void)SetEvent(connection.request_event);
    if (on_pipe) gather();
    (void)out.finish();
    return 0;
}

// Calls of this process that wait for their results now. A call looks at
// its Board for its result for a while when it is the only one: a call as
// short as a disk write is answered before a sleeping thread would be
// woken. One that takes longer, as a dongle write, sleeps until
// kResultLeadUs before the time the last took and looks from then on, so
// that the helper need not wake it through the system when it answers
// (under Wine a request to its server, on the call's path). The calls of
// a host that calls from many threads sleep at once: they never keep each
// other, the helper or the Wine server from a processor.
std::atomic<uint32_t> calls_waiting{0};
constexpr int64_t kResultSpinUs = 1000;
constexpr int64_t kResultLeadUs = 1000;
// How long the last call of each export took, in µs: the next spins for
// up to twice that, within kResultSpinUs, or sleeps for most of it.
std::atomic<int64_t> last_call_us[2] = {};

enum class Received {
    Result,     // the helper answered
    Ended,      // it ended during the call
    Unreached,  // it ended before it took the call
    Broken,     // it answered another call, or posted a result after one
};

// Waits for the result of the connection's last call, or its helper's end.
Received await_result(Connection &connection, uint32_t export_index, int32_t &result) {
    Board &board = *connection.board;
    const uint32_t call = connection.calls;
    const auto answered = [&board] { return board.answered.load(std::memory_order_acquire) != 0; };
    const int64_t started = ticks_now();
    bool ready = false;
    const int64_t last = last_call_us[export_index].load(std::memory_order_relaxed);
    const bool alone = calls_waiting.fetch_add(1, std::memory_order_relaxed) == 0;
    if (alone && last < kResultSpinUs) ready = spin_until(answered, 2 * last + 50);
    DWORD timeout = alone && last >= kResultSpinUs
                        ? static_cast<DWORD>((last - kResultLeadUs) / 1000)
                        : INFINITE;
    ScopeExit not_waiting([] { calls_waiting.fetch_sub(1, std::memory_order_relaxed); });
    while (!ready) {
        board.dll_sleeps.store(1, std::memory_order_seq_cst);
        if (board.answered.load(std::memory_order_seq_cst) != 0) {
            board.dll_sleeps.store(0, std::memory_order_relaxed);
            break;
        }
        const HANDLE objects[2] = {connection.result_event, connection.process};
        const DWORD woken = WaitForMultipleObjects(2, objects, FALSE, timeout);
        if (woken == WAIT_TIMEOUT) {
            // Looked for from now on; a call that takes longer than the
            // last by much sleeps until it is woken.
            timeout = INFINITE;
            (void)board.dll_sleeps.exchange(0, std::memory_order_seq_cst);
            ready = spin_until(answered, 2 * kResultLeadUs);
            continue;
        }
        if (woken != WAIT_OBJECT_0) {
            // It ended, or cannot be waited for: what it answered before
            // counts.
            if (answered()) break;
            return board.taken.load(std::memory_order_acquire) == call ? Received::Ended
                                                                       : Received::Unreached;
        }
        ready = answered();
    }
    last_call_us[export_index].store((ticks_now() - started) / ticks_per_us(),
                                     std::memory_order_relaxed);
    const uint32_t answer = board.answered.exchange(0, std::memory_order_acq_rel);
    if (answer != call || board.taken.load(std::memory_order_acquire) != call ||
        board.trace_call.load(std::memory_order_acquire) != call)
        return Received::Broken;
    result = board.result;
    return Received::Result;
}

// The call's trace lines, the host's own buffered output before them: the
// bytes as the Board holds them (CR LF in place, as the 32-bit DLL's text
// mode writes them), in one write, the host's stream left as it is.
void print_trace(const Board &board, uint32_t call) {
    if (board.trace_call.load(std::memory_order_acquire) != call) return;
    const uint32_t size = board.trace_size.load(std::memory_order_acquire);
    if (size == 0 || size > kBoardTraceBytes) return;
    std::fflush(stdout);
    const intptr_t handle = _get_osfhandle(_fileno(stdout));
    if (handle == -1 || handle == -2) return;  // none, or no console
    (void)write_all(reinterpret_cast<HANDLE>(handle), board.trace, size);
}

int32_t call(const Arguments &arguments) {
    const uint32_t export_index = arguments.call == kWriteFileToDisk ? 0 : 1;
    for (int attempt = 0;; ++attempt) {
        Refusal refusal = {};
        Connection *connection = acquire(arguments.call, refusal);
        if (connection == nullptr)
            return report(refusal.failure, static_cast<int32_t>(refusal.value));
        // A result posted after the last call's is a broken helper's.
        const bool posted_after = connection->board->answered.load(std::memory_order_acquire) != 0;
        Received received = Received::Broken;
        int32_t result = 0;
        if (!posted_after) {
            const DWORD unposted = post_request(*connection, arguments);
            if (unposted != 0) {
                release(*connection, false);
                return report(start_failure(arguments.call), static_cast<int32_t>(unposted));
            }
            received = await_result(*connection, export_index, result);
        }
        if (received == Received::Unreached) {
            // Nothing reached the helper: it ended between calls. Once more
            // with a helper started again.
            const DWORD status = exit_status(connection->process);
            forget_ended(*connection);
            release(*connection, true);
            if (attempt == 0) continue;
            return report(ended_failure(arguments.call), static_cast<int32_t>(status));
        }
        // What the call reported, also when the helper ended during it:
        // its trace lines, and the tag of a record it accepted.
        if (!posted_after) print_trace(*connection->board, connection->calls);
        keep_accepted(connection->generation, *connection->board);
        if (received == Received::Result) {
            release(*connection, false);
            return result;
        }
        // A helper that breaks the protocol is ended, and counts as ended.
        if (received == Received::Broken)
            (void)TerminateProcess(connection->process, kExitProtocol);
        const DWORD status = exit_status(connection->process);
        forget_ended(*connection);
        release(*connection, true);
        return report(ended_failure(arguments.call), static_cast<int32_t>(status));
    }
}

// The DLL is unloaded: the helper's control pipe and connections close,
// which ends it; it is waited for, so that none outlives the DLL.
void stop_helper() {
    AcquireSRWLockExclusive(&pool_lock);
    HANDLE process = helper.process;
    helper.process = nullptr;
    close(helper.control);
    for (Connection &connection : connections)
        if (connection.open) close_connection(connection);
    ReleaseSRWLockExclusive(&pool_lock);
    if (process != nullptr) {
        (void)exit_status(process);
        (void)CloseHandle(process);
    }
}

}  // namespace
}  // namespace kelmora::bridge

using kelmora::bridge::Arguments;

extern "C" int32_t KELMORA_CALL write_file_to_disk(const char *name, const void *buffer,
                                                   int32_t length, const char *pc_file_path,
                                                   const char *folder) {
    return kelmora::bridge::call(Arguments{kelmora::bridge::kWriteFileToDisk, name, buffer, length,
                                           pc_file_path, folder, 0, 0});
}

extern "C" int32_t KELMORA_CALL write_file_to_dongle(const char *name, const void *buffer,
                                                     int32_t length, const char *pc_file_path,
                                                     const char *folder, int32_t mode,
                                                     uint32_t open_arg) {
    return kelmora::bridge::call(Arguments{kelmora::bridge::kWriteFileToDongle, name, buffer,
                                           length, pc_file_path, folder, mode, open_arg});
}

// Only an unload by FreeLibrary stops the helper here: when the host ends,
// the helper sees it end.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) kelmora::bridge::stop_helper();
    return TRUE;
}
