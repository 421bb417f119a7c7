// A broken helper for the bridge's tests: it speaks the channel of
// bridge/protocol.h, but answers its calls as KELMORA_FAKE in its
// environment (the host's when it was started) says:
//   other  the result names the call after the one asked;
//   again  each call is answered (0), and 300 ms later answered once more
//          (777): a result posted after the call's;
//   trace  each call is answered (0), its trace line marked as another
//          call's;
//   leave  ends (4) once it has read the connection, before it takes a
//          call;
//   quiet  answers the first call (5) without waking the DLL, and ends
//          (0) at once;
//   untaken  each call is answered (0) without its taken mark;
//   oversize  each call is answered (0), its trace's size past the Board's
//          room;
//   one    takes one connection and closes the control pipe: a second
//          connection cannot be announced; each call is answered (0) after
//          a second.
// It never reads the control pipe again after the connection: the DLL
// ends it when the DLL is unloaded and it has not ended (3).
// Otherwise each call is answered (0) with the trace line "a trace line".
// The tests put it beside a copy of the 64-bit DLL as kelmora_vedorur32.exe.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bridge/protocol.h"

using namespace kelmora::bridge;

namespace {

bool read_exact(HANDLE pipe, void *data, DWORD size) {
    auto *bytes = static_cast<char *>(data);
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(pipe, bytes, size, &got, nullptr) || got == 0) return false;
        bytes += got;
        size -= got;
    }
    return true;
}

void post(Board &board, HANDLE result_event, uint32_t answers, int32_t result) {
    board.result = result;
    board.answered.store(answers, std::memory_order_seq_cst);
    if (board.dll_sleeps.exchange(0, std::memory_order_seq_cst) != 0) (void)SetEvent(result_event);
}

HANDLE handle(uint32_t value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const HANDLE control = handle(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    const char *setting = std::getenv("KELMORA_FAKE");
    const std::string_view how = setting != nullptr ? setting : "";
    Header header = {};
    char hello[4096];
    if (!read_exact(control, &header, sizeof header) || header.size > sizeof hello ||
        !read_exact(control, hello, header.size))
        return 0;
    // One connection is enough for the tests' calls, one after the other.
    ConnectionBody body = {};
    if (!read_exact(control, &header, sizeof header) || !read_exact(control, &body, sizeof body))
        return 0;
    auto *board = static_cast<Board *>(MapViewOfFile(handle(body.board),
                                                     FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                                     sizeof(Board)));
    if (board == nullptr) return 3;
    if (how == "one") CloseHandle(control);
    if (how == "leave") return 4;
    const HANDLE result_event = handle(body.result_event);
    for (uint32_t served = 0;;) {
        while (board->call.load(std::memory_order_acquire) == served) Sleep(1);
        served = board->call.load(std::memory_order_acquire);
        if (how == "one") Sleep(1000);
        static constexpr char kLine[] = "a trace line\r\n";
        std::memcpy(board->trace, kLine, sizeof kLine - 1);
        board->trace_size.store(how == "oversize" ? kBoardTraceBytes + 1 : sizeof kLine - 1,
                                std::memory_order_relaxed);
        board->trace_call.store(how == "trace" ? served + 1 : served, std::memory_order_relaxed);
        if (how != "untaken") board->taken.store(served, std::memory_order_release);
        if (how == "quiet") {
            board->result = 5;
            board->answered.store(served, std::memory_order_seq_cst);
            ExitProcess(0);
        }
        post(*board, result_event, how == "other" ? served + 1 : served, 0);
        if (how == "again") {
            Sleep(300);
            post(*board, result_event, served, 777);
        }
    }
}
