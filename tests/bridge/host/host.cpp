// A host program of the bridge's tests, built twice: a 32-bit program with
// the 32-bit DLL (in the 32-bit tree) and a 64-bit one with the 64-bit DLL
// and its helper, so that a test makes the same calls from both and
// compares what they give. It writes one line per call to RESULTS, "<what>
// <code>"; the trace goes to its standard output, the log lines to the
// failure log, as from any host.
//
//   kelmora_bridge_host gone ROOT RECORD RESULTS
//     Makes ROOT\w\here its current directory, then moves ROOT\w to
//     ROOT\w-moved, so that its current directory is gone from under it
//     (Wine keeps a process from removing its current directory, not from
//     renaming a folder above it), and calls with relative PC paths, which
//     resolve against the text of that directory: "record.bin" names
//     nothing, "..\..\record.bin" ROOT\record.bin. RECORD is the record
//     (the buffer of every call), at a full path.
//   kelmora_bridge_host console RECORD FOLDER RESULTS
//     The console's names CON, CONIN$ and CONOUT$ as the PC file of both
//     exports (FOLDER: the disk write's output folder, with its closing
//     separator); the first line says whether a console is attached to the
//     host.
//   kelmora_bridge_host quiet RECORD RESULTS
//     A dongle write of RECORD, whose trace goes to the standard output the
//     host was given (or to none), then the same once the host has closed
//     its descriptor 1.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelmora_vedorur.h"

namespace {

std::vector<unsigned char> read_file(const char *path) {
    std::vector<unsigned char> bytes;
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return bytes;
    unsigned char chunk[512];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

class Results {
public:
    explicit Results(const char *path) : file_(std::fopen(path, "wb")) {}
    ~Results() {
        if (file_ != nullptr) std::fclose(file_);
    }
    bool ok() const { return file_ != nullptr; }
    void put(const std::string &what, long value) {
        std::fprintf(file_, "%s %ld\n", what.c_str(), value);
        std::fflush(file_);
    }

private:
    FILE *file_;
};

int gone(const std::string &root, const char *record_path, Results &results) {
    const std::vector<unsigned char> record = read_file(record_path);
    if (record.size() != 144) return 3;
    const std::string above = root + "\\w";
    const std::string here = above + "\\here";
    if ((!CreateDirectoryA(above.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) ||
        (!CreateDirectoryA(here.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) ||
        !SetCurrentDirectoryA(here.c_str()) ||
        !MoveFileA(above.c_str(), (root + "\\w-moved").c_str()))
        return 4;
    results.put("gone", GetFileAttributesA(here.c_str()) == INVALID_FILE_ATTRIBUTES ? 1 : 0);

    const unsigned char *buffer = record.data();
    const std::string out_a = root + "\\out-a\\";
    // ROOT on its drive, without the drive: a rooted path.
    const std::string rooted = root.size() > 2 && root[1] == ':' ? root.substr(2) : root;
    const std::string drive_relative = root.substr(0, 2) + "..\\..\\record.bin";
    results.put("disk-relative-pc-file",
                write_file_to_disk("abc", buffer, 144, "record.bin", out_a.c_str()));
    results.put("disk-relative-folder",
                write_file_to_disk("abc", buffer, 144, record_path, "out\\"));
    results.put("disk-dot-folder", write_file_to_disk("abc", buffer, 144, record_path, ""));
    results.put("disk-up",
                write_file_to_disk("abc", buffer, 144, "..\\..\\record.bin", "..\\..\\out-up\\"));
    results.put("disk-rooted",
                write_file_to_disk("abc", buffer, 144, (rooted + "\\record.bin").c_str(),
                                   (rooted + "\\out-rooted\\").c_str()));
    results.put("disk-drive-relative",
                write_file_to_disk("abc", buffer, 144, drive_relative.c_str(), out_a.c_str()));
    results.put("dongle-relative-pc-file",
                write_file_to_dongle("dev1", buffer, 144, "record.bin", "0:\\request\\", 2, 305));
    results.put("dongle-up", write_file_to_dongle("dev1", buffer, 144, "..\\..\\record.bin",
                                                  "0:\\request\\", 2, 305));
    return 0;
}

int console(const char *record_path, const char *folder, Results &results) {
    const std::vector<unsigned char> record = read_file(record_path);
    if (record.size() != 144) return 3;
    DWORD attached[1] = {};
    results.put("console", GetConsoleProcessList(attached, 1) != 0 ? 1 : 0);
    for (const char *name : {"CON", "CONIN$", "CONOUT$"}) {
        results.put(std::string("disk-") + name,
                    write_file_to_disk("abc", record.data(), 144, name, folder));
        results.put(
            std::string("dongle-") + name,
            write_file_to_dongle("dev1", record.data(), 144, name, "0:\\request\\", 2, 305));
    }
    return 0;
}

int quiet(const char *record_path, Results &results) {
    const std::vector<unsigned char> record = read_file(record_path);
    if (record.size() != 144) return 3;
    results.put("dongle", write_file_to_dongle("dev1", record.data(), 144, record_path,
                                               "0:\\request\\", 2, 305));
    std::fflush(stdout);
    (void)_close(1);
    results.put("dongle-closed", write_file_to_dongle("dev2", record.data(), 144, record_path,
                                                      "0:\\request\\", 2, 305));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "gone") == 0) {
        Results results(argv[4]);
        return results.ok() ? gone(argv[2], argv[3], results) : 2;
    }
    if (argc == 5 && std::strcmp(argv[1], "console") == 0) {
        Results results(argv[4]);
        return results.ok() ? console(argv[2], argv[3], results) : 2;
    }
    if (argc == 4 && std::strcmp(argv[1], "quiet") == 0) {
        Results results(argv[3]);
        return results.ok() ? quiet(argv[2], results) : 2;
    }
    std::fputs(
        "usage: kelmora_bridge_host gone ROOT RECORD RESULTS\n"
        "       kelmora_bridge_host console RECORD FOLDER RESULTS\n"
        "       kelmora_bridge_host quiet RECORD RESULTS\n",
        stderr);
    return 2;
}
