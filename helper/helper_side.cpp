// The helper's side of the bridge. Each connection has a thread of its own,
// which takes a request from the connection's Board, runs the library's
// export in the host's code page, environment and current directory, puts
// the accepted tag and the trace lines on the Board as they happen, and
// then the result. The process ends as soon as the host ends or unloads the
// DLL.
//
// Unlike the library, the helper holds what arrives from the host (strings,
// environment blocks of any size) on the heap.
#include "helper_side.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "bridge/protocol.h"
#include "bridge/wait.h"
#include "diag/trace.h"
#include "kelmora_vedorur.h"
#include "platform/module_search.h"
#include "platform/platform.h"
#include "record/record.h"

namespace kelmora::bridge {
namespace {

#if defined(KELMORA_COVERAGE)
extern "C" void __gcov_dump(void);
#endif

// The thread that ends the process, once one does.
std::atomic<DWORD> ending_thread{0};

// Ends at once, whatever other threads do: calls still running belong to a
// host that is gone. A coverage build writes its counters first; a second
// thread that ends the process meanwhile waits for the first.
[[noreturn]] void end(UINT status) {
    DWORD none = 0;
    if (ending_thread.compare_exchange_strong(none, GetCurrentThreadId())) {
#if defined(KELMORA_COVERAGE)
        __gcov_dump();
#endif
    } else if (none != GetCurrentThreadId()) {
        for (;;) Sleep(INFINITE);
    }
    (void)TerminateProcess(GetCurrentProcess(), status);
    ExitProcess(status);
}

// A crash ends the process at once with the exception's code, which the
// DLL logs (902): no crash dialog, no debugger, no error report to wait for.
LONG WINAPI end_on_crash(EXCEPTION_POINTERS *exception) {
    end(exception->ExceptionRecord->ExceptionCode);
}

bool read_exact(HANDLE pipe, void *data, size_t size) {
    auto *bytes = static_cast<uint8_t *>(data);
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(pipe, bytes, static_cast<DWORD>(size), &got, nullptr) || got == 0)
            return false;
        bytes += got;
        size -= got;
    }
    return true;
}

// ---- one connection ------------------------------------------------------------

struct Connection {
    Board *board;
    HANDLE request_event;
    HANDLE result_event;
    HANDLE requests;          // read end: a request that does not fit the Board
    std::vector<uint8_t> in;  // room for a request read from `requests`
};

thread_local Connection *current = nullptr;

// The longest trace a call prints, each line break made CR LF: the
// lines of device_write (diag/trace.h), the device path's at most
// platform::kConsoleTextRoom bytes of text, and every byte of the text a
// line break at worst. The Board always has room for it.
constexpr size_t kLongestTrace =
    2 * (sizeof "SHSetDriveSpeedDetect: Disable! \n" + sizeof "hInitHandle is -2147483648\n" +
         sizeof "response_filepath is \n" + platform::kConsoleTextRoom +
         2 * sizeof "folder is already exist\n");
static_assert(kLongestTrace <= kBoardTraceBytes, "room for a call's trace");

// A trace line of the call on the Board, with CR LF for its line breaks, as
// the C runtime's text mode writes them: the DLL writes the bytes as they
// are.
// Only the library's exports print trace lines, and in this process only
// serve() runs them, on its connection's thread: there is always a call to
// print them for.
void send_trace_line(const char *line, size_t size) {
    Board &board = *current->board;
    uint32_t used = board.trace_size.load(std::memory_order_relaxed);
    for (size_t i = 0; i < size && used + 2 <= kBoardTraceBytes; ++i) {
        if (line[i] == '\n') board.trace[used++] = '\r';
        board.trace[used++] = line[i];
    }
    board.trace_size.store(used, std::memory_order_release);
}

// The tag of a record the call accepted, with the number its acceptance
// took, on the Board before the call goes on: the DLL keeps it also when
// this process ends during the device write.
// As trace lines, tags are reported only from a call that serve() runs.
void send_tag(const Tag &tag, uint32_t sequence) {
    uint32_t bits = 0;
    std::memcpy(&bits, tag, sizeof bits);
    current->board->accepted.store(uint64_t{sequence} << 32 | bits, std::memory_order_release);
}

// Calls that run in this process now. A thread that has posted its result
// looks at its Board for the next call for a while when no other call
// runs: a host that calls from one thread finds its helper awake, and the
// threads of one that calls from many never keep each other, or the Wine
// server, from a processor.
std::atomic<uint32_t> calls_in_helper{0};
constexpr int64_t kNextCallSpinUs = 200;

// Waits for the call after `served`; its number.
uint32_t next_call(Connection &connection, uint32_t served) {
    Board &board = *connection.board;
    if (calls_in_helper.load(std::memory_order_relaxed) == 0 &&
        spin_until([&] { return board.call.load(std::memory_order_acquire) != served; },
                   kNextCallSpinUs))
        return board.call.load(std::memory_order_acquire);
    for (;;) {
        board.helper_sleeps.store(1, std::memory_order_seq_cst);
        const uint32_t call = board.call.load(std::memory_order_seq_cst);
        if (call != served) {
            board.helper_sleeps.store(0, std::memory_order_relaxed);
            return call;
        }
        (void)WaitForSingleObject(connection.request_event, INFINITE);
    }
}

// The result of the call `call`, and the DLL woken if it sleeps.
void post_result(Connection &connection, uint32_t call, int32_t result) {
    Board &board = *connection.board;
    board.result = result;
    board.answered.store(call, std::memory_order_seq_cst);
    if (board.dll_sleeps.exchange(0, std::memory_order_seq_cst) != 0)
        (void)SetEvent(connection.result_event);
}

// The request's bytes: on the Board, or read from the pipe into `in`; null
// when the DLL has closed the pipe.
const uint8_t *request_bytes(Connection &connection) {
    const Board &board = *connection.board;
    const uint32_t size = board.request_size;
    if (board.request_on_pipe == 0) {
        if (size > sizeof board.request) end(kExitProtocol);
        return board.request;
    }
    connection.in.resize(size);
    return read_exact(connection.requests, connection.in.data(), size) ? connection.in.data()
                                                                       : nullptr;
}

// ---- the host's environment and current directory --------------------------

// The environment last applied, so that an unchanged one costs a compare.
SRWLOCK environment_lock = SRWLOCK_INIT;
std::vector<wchar_t> applied_environment;

// An entry "NAME=value"; a name may start with '=' ("=C:=C:\dir").
struct Entry {
    std::wstring_view name;
    std::wstring_view value;
    const wchar_t *text;
};

std::vector<Entry> entries_of(const wchar_t *block) {
    std::vector<Entry> entries;
    for (const wchar_t *entry = block; entry != nullptr && *entry != 0;) {
        const std::wstring_view text(entry);
        const size_t equals = text.find(L'=', 1);
        if (equals != std::wstring_view::npos)
            entries.push_back({text.substr(0, equals), text.substr(equals + 1), entry});
        entry += text.size() + 1;
    }
    return entries;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

const Entry *find(const std::vector<Entry> &entries, std::wstring_view name) {
    for (const Entry &entry : entries)
        if (same_name(entry.name, name)) return &entry;
    return nullptr;
}

// Removes a variable from the system's and the C runtime's environment. The
// runtime keeps no names that start with '=' (the drives' directories).
void remove_variable(std::wstring_view name) {
    const std::wstring text(name);
    if (name.front() == L'=') {
        (void)SetEnvironmentVariableW(text.c_str(), nullptr);
        return;
    }
    (void)_wputenv((text + L"=").c_str());  // also removes the system's
}

void set_variable(const Entry &entry) {
    const std::wstring name(entry.name);
    if (entry.name.front() != L'=') {
        // "NAME=" would remove it: the runtime holds no empty values.
        if (entry.value.empty())
            (void)_wputenv((name + L"=").c_str());
        else
            (void)_wputenv(entry.text);  // also sets the system's
    }
    (void)SetEnvironmentVariableW(name.c_str(), std::wstring(entry.value).c_str());
}

// Makes `block` the environment of this process, for the system's calls and
// the C runtime's alike.
void apply_environment(const wchar_t *block, size_t units) {
    AcquireSRWLockExclusive(&environment_lock);
    if (applied_environment.size() != units ||
        std::wmemcmp(applied_environment.data(), block, units) != 0) {
        wchar_t *now = GetEnvironmentStringsW();
        const std::vector<Entry> old_entries = entries_of(now);
        const std::vector<Entry> new_entries = entries_of(block);
        for (const Entry &entry : old_entries)
            if (find(new_entries, entry.name) == nullptr) remove_variable(entry.name);
        for (const Entry &entry : new_entries) {
            const Entry *was = find(old_entries, entry.name);
            if (was == nullptr || was->name != entry.name || was->value != entry.value)
                set_variable(entry);
        }
        (void)FreeEnvironmentStringsW(now);
        applied_environment.assign(block, block + units);
    }
    ReleaseSRWLockExclusive(&environment_lock);
}

// The host's current directory while its dongle writes run; between them
// this process's own folder, so that it never holds a folder the host has
// left.
SRWLOCK directory_lock = SRWLOCK_INIT;
int calls_running = 0;
std::wstring current_directory;
std::wstring idle_directory;

// Enters the host's current directory for a call; false when it cannot be
// entered (removed from under the host, or not known: empty).
bool enter_directory(const std::wstring &directory) {
    AcquireSRWLockExclusive(&directory_lock);
    bool entered = !directory.empty() && directory == current_directory;
    if (!directory.empty() && !entered && SetCurrentDirectoryW(directory.c_str())) {
        current_directory = directory;
        entered = true;
    }
    ++calls_running;
    ReleaseSRWLockExclusive(&directory_lock);
    return entered;
}

// The host's current directory of this thread's call, when the call does
// not run in it (a disk write, or a folder that could not be entered): the
// platform layer resolves the call's relative PC paths against it (an
// empty one names nothing), never against this process's own folder.
thread_local const std::wstring *unentered_directory = nullptr;

const char16_t *relative_base() {
    return unentered_directory != nullptr
               ? reinterpret_cast<const char16_t *>(unentered_directory->c_str())
               : nullptr;
}

void leave_directory() {
    AcquireSRWLockExclusive(&directory_lock);
    if (--calls_running == 0 && current_directory != idle_directory) {
        (void)SetCurrentDirectoryW(idle_directory.c_str());
        current_directory = idle_directory;
    }
    ReleaseSRWLockExclusive(&directory_lock);
}

// ---- a call ---------------------------------------------------------------

// The parts of a request's body after RequestBody; false when the sizes do
// not add up to the body's.
struct Parts {
    std::string name, folder, pc_file;
    uint8_t buffer[144];
    std::wstring directory;
    std::vector<wchar_t> environment;  // the block, its terminators included
};

bool split(const RequestBody &body, const uint8_t *rest, size_t size, Parts &parts) {
    const uint64_t strings = uint64_t{body.name_size} + body.folder_size + body.pc_file_size;
    const uint64_t wide = (uint64_t{body.directory_units} + body.environment_units) * 2;
    if (body.buffer_size > sizeof parts.buffer || strings + body.buffer_size + wide != size ||
        body.environment_units == 0)
        return false;
    const char *text = reinterpret_cast<const char *>(rest);
    parts.name.assign(text, body.name_size);
    parts.folder.assign(text + body.name_size, body.folder_size);
    parts.pc_file.assign(text + body.name_size + body.folder_size, body.pc_file_size);
    std::memset(parts.buffer, 0, sizeof parts.buffer);
    std::memcpy(parts.buffer, rest + strings, body.buffer_size);
    // Copied out: the units may stand at an odd offset of the message.
    const uint8_t *units = rest + strings + body.buffer_size;
    parts.directory.resize(body.directory_units);
    std::memcpy(parts.directory.data(), units, body.directory_units * 2u);
    parts.environment.resize(body.environment_units);
    std::memcpy(parts.environment.data(), units + body.directory_units * 2u,
                body.environment_units * 2u);
    // The block ends with an empty entry.
    const std::vector<wchar_t> &block = parts.environment;
    return block.back() == 0 && (block.size() == 1 || block[block.size() - 2] == 0);
}

// A drive and a separator, or a UNC or device path: a path that the
// current directory does not change.
bool absolute(const std::string &path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return (path.size() >= 3 && letter(path[0]) && path[1] == ':' && separator(path[2])) ||
           (path.size() >= 2 && separator(path[0]) && separator(path[1]));
}

// Whether a disk write depends on the current directory: only through a
// relative PC file or folder, its only paths (the output's starts with the
// folder).
bool relative_paths(const Parts &parts) {
    return !absolute(parts.pc_file) || !absolute(parts.folder);
}

int32_t run_call(const RequestBody &body, const Parts &parts) {
    platform::set_narrow_code_page(body.code_page);
    apply_environment(parts.environment.data(), parts.environment.size());
    // A dongle write runs in the host's current directory: the device
    // module may read it. A disk write loads no module, and the platform
    // layer resolves its relative paths against the host's folder string
    // as the system would in the host: it is spared the two changes of
    // directory, each a few requests to the system.
    const bool directory = body.call == kWriteFileToDongle;
    if (directory ? !enter_directory(parts.directory) : relative_paths(parts))
        unentered_directory = &parts.directory;
    // The tag the host kept, until this process has one of its own: every
    // tag since has been accepted here.
    seed_last_tag(body.last_tag);

    const char *name = (body.present & kHasName) != 0 ? parts.name.c_str() : nullptr;
    const void *buffer = (body.present & kHasBuffer) != 0 ? parts.buffer : nullptr;
    const char *pc_file = (body.present & kHasPcFile) != 0 ? parts.pc_file.c_str() : nullptr;
    const char *folder = (body.present & kHasFolder) != 0 ? parts.folder.c_str() : nullptr;
    const int32_t result = body.call == kWriteFileToDisk
                               ? write_file_to_disk(name, buffer, body.length, pc_file, folder)
                               : write_file_to_dongle(name, buffer, body.length, pc_file, folder,
                                                      body.mode, body.open_arg);
    unentered_directory = nullptr;
    if (directory) leave_directory();
    return result;
}

DWORD WINAPI serve(void *parameter) {
    Connection &connection = *static_cast<Connection *>(parameter);
    current = &connection;
    Board &board = *connection.board;
    Parts parts = {};
    for (uint32_t served = 0;;) {
        const uint32_t call = next_call(connection, served);
        served = call;
        calls_in_helper.fetch_add(1, std::memory_order_relaxed);
        board.trace_size.store(0, std::memory_order_relaxed);
        board.trace_call.store(call, std::memory_order_relaxed);
        board.taken.store(call, std::memory_order_release);
        const uint32_t size = board.request_size;
        const uint8_t *message = request_bytes(connection);
        if (message == nullptr) break;
        RequestBody body;
        if (size < sizeof body) end(kExitProtocol);
        std::memcpy(&body, message, sizeof body);
        if ((body.call != kWriteFileToDisk && body.call != kWriteFileToDongle) ||
            !split(body, message + sizeof body, size - sizeof body, parts))
            end(kExitProtocol);
        const int32_t result = run_call(body, parts);
        calls_in_helper.fetch_sub(1, std::memory_order_relaxed);
        post_result(connection, call, result);
    }
    // The DLL closed the connection.
    (void)CloseHandle(connection.request_event);
    (void)CloseHandle(connection.result_event);
    (void)CloseHandle(connection.requests);
    (void)UnmapViewOfFile(connection.board);
    delete &connection;
    return 0;
}

// ---- the process ---------------------------------------------------------------

DWORD WINAPI watch_host(void *host) {
    (void)WaitForSingleObject(static_cast<HANDLE>(host), INFINITE);
    end(kExitDone);
}

// The host's console, if it has one, is shared: its Ctrl+C is the host's to
// handle, and must not end the helper under the host's calls.
BOOL WINAPI ignore_break(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// A handle value on the command line, in decimal (an argument the C
// runtime gave: never null).
bool parse_handle(const char *text, HANDLE &handle) {
    if (*text == 0) return false;
    char *stop = nullptr;
    const unsigned long long value = std::strtoull(text, &stop, 10);
    if (*stop != 0 || value == 0 || value > UINT32_MAX) return false;
    handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

std::wstring own_folder() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), 32768);
    path.resize(length);
    return path.substr(0, path.rfind(L'\\') + 1);
}

std::wstring current_directory_text() {
    std::wstring text(32768, L'\0');
    text.resize(GetCurrentDirectoryW(32768, text.data()));
    return text;
}

// Storage of the search's folders for the process's life.
std::u16string executable_folder, library_folder;
platform::SearchOverrides search_folders = {};

bool read_hello(HANDLE control) {
    Header header;
    HelloBody hello;
    if (!read_exact(control, &header, sizeof header) || header.kind != kHello ||
        header.size < sizeof hello || !read_exact(control, &hello, sizeof hello) ||
        hello.version != kProtocolVersion ||
        header.size != sizeof hello + (uint64_t{hello.executable_units} + hello.library_units) * 2)
        return false;
    executable_folder.resize(hello.executable_units);
    library_folder.resize(hello.library_units);
    if (!read_exact(control, executable_folder.data(), executable_folder.size() * 2) ||
        !read_exact(control, library_folder.data(), library_folder.size() * 2))
        return false;
    search_folders = {executable_folder.c_str(), library_folder.c_str()};
    return true;
}

}  // namespace

int run_helper(int argc, char **argv) {
    // No box of the system's for a crash, a drive without its medium or a
    // file that cannot be opened: the host's call would wait until someone
    // closed it.
    (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    (void)SetUnhandledExceptionFilter(end_on_crash);
    // Started by the DLL, the command line names a handle of the host's
    // process and the control pipe's read end.
    HANDLE host = nullptr;
    HANDLE control = nullptr;
    if (argc != 3 || !parse_handle(argv[1], host) || !parse_handle(argv[2], control) ||
        GetProcessId(host) == 0 || GetFileType(control) != FILE_TYPE_PIPE) {
        std::fputs(
            "kelmora_vedorur32.exe is the helper of the 64-bit kelmora_vedorur.dll, which "
            "starts it\nto run each call of a 64-bit program in a 32-bit process. It does "
            "nothing on its own.\n",
            stderr);
        return kExitUsage;
    }
    // A host that ended before this process got here, during its first
    // call, is not served, and its standard error is not written to.
    if (WaitForSingleObject(host, 0) != WAIT_TIMEOUT) end(kExitDone);
    // Neither is passed on to a process that a device module might start.
    (void)SetHandleInformation(host, HANDLE_FLAG_INHERIT, 0);
    (void)SetHandleInformation(control, HANDLE_FLAG_INHERIT, 0);
    (void)SetConsoleCtrlHandler(ignore_break, TRUE);
    if (CreateThread(nullptr, 0, watch_host, host, 0, nullptr) == nullptr) end(kExitProtocol);

    // Kept in the form in which the system gives a current directory, as
    // the host's comes: a dongle write of a host that runs in this folder
    // (its own, with the helper beside it) needs no change of directory.
    (void)SetCurrentDirectoryW(own_folder().c_str());
    idle_directory = current_directory_text();
    current_directory = idle_directory;
    if (!read_hello(control)) end(kExitDone);
    platform::set_search_overrides(&search_folders);
    platform::set_relative_base_hook(relative_base);
    set_trace_sink(send_trace_line);
    set_tag_observer(send_tag);

    for (;;) {
        Header header;
        ConnectionBody body;
        if (!read_exact(control, &header, sizeof header)) break;  // the DLL was unloaded
        if (header.kind != kConnection || header.size != sizeof body) end(kExitProtocol);
        if (!read_exact(control, &body, sizeof body)) break;
        const auto handle = [](uint32_t value) {
            return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
        };
        const HANDLE section = handle(body.board);
        auto *board = static_cast<Board *>(
            MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Board)));
        (void)CloseHandle(section);
        auto *connection = new Connection{board,
                                          handle(body.request_event),
                                          handle(body.result_event),
                                          handle(body.requests),
                                          {}};
        // A connection that cannot be served ends the helper, as the DLL
        // would end it: its call sees the end.
        const HANDLE thread =
            board != nullptr ? CreateThread(nullptr, 0, serve, connection, 0, nullptr) : nullptr;
        if (thread == nullptr) end(kExitProtocol);
        (void)CloseHandle(thread);
    }
    end(kExitDone);
}

}  // namespace kelmora::bridge
