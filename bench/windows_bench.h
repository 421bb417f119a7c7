// What the Windows benchmark programs share: how they stop on a fault, how
// they write their input files and their work folder, and the console
// trace sent to NUL while the calls run (the library and the program share
// the C runtime).
#pragma once

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// The program's name in its messages; each program defines it.
extern const char kProgramName[];

[[noreturn]] inline void die(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
    std::exit(2);
}

inline void write_whole(const std::string &path, const void *data, DWORD size) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, data, size, &put, nullptr) || put != size)
        die("cannot write " + path);
    (void)CloseHandle(file);
}

// The files of one run, in the folder `name` of the current directory.
struct WorkFiles {
    std::string folder;
    std::string pc_file;     // the record
    std::string out_folder;  // the disk export's folder, with its closing separator
};

// Makes the work folder with the record as its PC file and an output
// folder, and points the simulated device at a disk folder there with no
// fault, journal or withheld table left from the caller's environment.
inline WorkFiles prepare_work(const char *name, const uint8_t *record, DWORD size) {
    char here[MAX_PATH] = {};
    (void)GetCurrentDirectoryA(MAX_PATH, here);
    WorkFiles work;
    work.folder = std::string(here) + "\\" + name;
    (void)CreateDirectoryA(work.folder.c_str(), nullptr);
    work.pc_file = work.folder + "\\record.bin";
    work.out_folder = work.folder + "\\out\\";
    (void)CreateDirectoryA(work.out_folder.c_str(), nullptr);
    write_whole(work.pc_file, record, size);
    (void)SetEnvironmentVariableA("VEDORUR_SIM_DISK", (work.folder + "\\disk").c_str());
    for (const char *variable : {"VEDORUR_SIM_JOURNAL", "VEDORUR_SIM_FAIL",
                                 "VEDORUR_SIM_WITHHOLD", "VEDORUR_SIM_SIZE"})
        (void)SetEnvironmentVariableA(variable, nullptr);
    return work;
}

// Standard output goes to NUL for the object's life.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::_dup(1);
        const int null = ::_open("NUL", _O_WRONLY);
        (void)::_dup2(null, 1);
        (void)::_close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        (void)::_dup2(saved_, 1);
        (void)::_close(saved_);
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    int saved_;
};

}  // namespace bench
