#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child.h"

namespace kelmora::send::machine {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

const char *signal_name(int number) {
    switch (number) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGKILL:
        return "SIGKILL";
    default:
        return nullptr;
    }
}

// Reads the child's output until it closes it or the time is up.
void read_output(int from, ChildRun &run, unsigned seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char block[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            return;
        }
        pollfd ready = {from, POLLIN, 0};
        const int got = poll(&ready, 1, static_cast<int>(left.count()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) continue;
        const ssize_t size = read(from, block, sizeof block);
        if (size < 0 && errno == EINTR) continue;
        if (size <= 0) return;
        run.output.append(block, static_cast<size_t>(size));
    }
}

}  // namespace

ChildRun run_this_program(const std::vector<std::string> &args, unsigned seconds) {
    ChildRun run;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        run.error = std::strerror(errno);
        return run;
    }
    std::vector<std::string> words = {"kelmora-send"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime takes a crash's signal for a report of its
    // own, and exits with 1: the child is to end by the signal itself.
    const char *given = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        std::string(given != nullptr ? given : "") +
        ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
#endif
    const pid_t child = fork();
    if (child == 0) {
#if defined(__SANITIZE_ADDRESS__)
        (void)setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
#endif
        (void)dup2(pipe_ends[1], STDOUT_FILENO);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    (void)close(pipe_ends[1]);
    if (child < 0) {
        run.error = std::strerror(errno);
        (void)close(pipe_ends[0]);
        return run;
    }
    run.started = true;
    read_output(pipe_ends[0], run, seconds);
    (void)close(pipe_ends[0]);
    if (run.timed_out) (void)kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exited = !run.timed_out;
        run.exit_code = static_cast<uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

void prepare_child() {
    // The default action of each signal of a crash, whatever handler a
    // sanitizer's runtime set: the parent sees the signal itself.
    for (const int number : kCrashSignals) (void)signal(number, SIG_DFL);
}

std::string crash_text(const ChildRun &run) {
    if (run.timed_out) return "no end after its time, so it was ended";
    if (run.signal == 0) return "exit status " + std::to_string(run.exit_code);
    std::string text = "signal " + std::to_string(run.signal);
    const char *name = signal_name(run.signal);
    const char *words = strsignal(run.signal);
    if (name != nullptr)
        text += std::string(" (") + name + (words ? std::string(", ") + words : "") + ")";
    return text;
}

}  // namespace kelmora::send::machine
