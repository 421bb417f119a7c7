// kelmora-send: calls the library's exports the way a host application
// does, makes sample records, and explains failure-log lines.
//
// Exit status: 0 on success; 1 when the library returns a failure code (or
// explain skips a line); 2 on the program's own bad input, a file it cannot
// read or write, or a library it cannot load. On exit 2 the library has not
// been called.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <istream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "diag/failures.h"
#include "doctor.h"
#include "explain.h"
#include "identity.h"
#include "input_file.h"
#include "library.h"
#include "machine.h"
#include "record/record.h"

namespace {

using kelmora::kFollowUpRecordSize;
using kelmora::kTagSize;
using kelmora::kTransferRecordSize;
using kelmora::send::Call;
using kelmora::send::CommandLine;
using kelmora::send::ExplainOptions;
using kelmora::send::Library;
using kelmora::send::MakeRecordOptions;
using Bytes = std::vector<unsigned char>;

constexpr char kProgram[] = "kelmora-send";
#ifndef KELMORA_SEND_VERSION
#define KELMORA_SEND_VERSION "unknown"
#endif

constexpr int kExitSuccess = 0;
constexpr int kExitFailureCode = 1;
constexpr int kExitBadInput = 2;

// The buffer handed to the library is never smaller than this, zero-filled
// beyond the file's bytes, so that no length the user chooses makes the
// library read past it (it reads at most 144 bytes).
constexpr size_t kMinBufferSize = 512;

// The program's own errors: reported on stderr with exit status 2.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- files ----------------------------------------------------------------------

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Reads at most `limit` bytes of any file but a folder, as the library
// reads a PC file: a call uses no more, a device or a FIFO that never ends
// (/dev/zero) does not keep the program reading, and one without a writer
// reads as empty.
Bytes read_file(const std::string &path, std::string_view what, size_t limit) {
    const kelmora::send::FileRead file =
        kelmora::send::read_file(path, kelmora::send::Accept::AnyFile, limit);
    if (!file.read)
        throw ToolError("cannot read the " + std::string(what) + " " + in_quotes(path) + ": " +
                        file.error);
    return Bytes(file.bytes.begin(), file.bytes.end());
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw ToolError("cannot write " + in_quotes(path) + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) throw ToolError("cannot write " + in_quotes(path));
}

// ---- the library's calls ----------------------------------------------------------

// The buffer in memory: the bytes of the record file, or of --buffer.
struct Buffer {
    Bytes bytes;
    size_t file_size = 0;
    std::string source;
};

Buffer load_buffer(const Call &call) {
    Buffer buffer;
    buffer.source = call.buffer.value_or(call.record);
    buffer.bytes =
        read_file(buffer.source, call.buffer ? "buffer file" : "record file", kMinBufferSize);
    buffer.file_size = buffer.bytes.size();
    if (buffer.bytes.size() < kMinBufferSize) buffer.bytes.resize(kMinBufferSize, 0);
    return buffer;
}

std::string describe(const Buffer &buffer) {
    std::string text = "<";
    text += std::to_string(buffer.file_size);
    text += " bytes of ";
    text += buffer.source;
    text += '>';
    return text;
}

std::string c_string(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

Library load_or_fail() {
    Library library;
    std::string error;
    if (!kelmora::send::load_library(library, error)) throw ToolError(error);
    return library;
}

const char *export_name(const Call &call) {
    return call.dongle ? kelmora::kDongleExport : kelmora::kDiskExport;
}

int32_t perform(const Library &library, const Call &call, const Buffer &buffer) {
    std::cout << export_name(call) << "(name=" << c_string(call.name)
              << ", buffer=" << describe(buffer) << ", length=" << call.length
              << ", pc_file_path=" << c_string(call.record) << ", folder=" << c_string(call.folder);
    if (call.dongle) std::cout << ", mode=" << call.mode << ", open_arg=" << call.open_arg;
    std::cout << ")" << std::endl;
    const void *bytes = buffer.bytes.data();
    if (!call.dongle)
        return library.write_file_to_disk(call.name.c_str(), bytes, call.length,
                                          call.record.c_str(), call.folder.c_str());
    return library.write_file_to_dongle(call.name.c_str(), bytes, call.length, call.record.c_str(),
                                        call.folder.c_str(), call.mode, call.open_arg);
}

// Runs the calls in one process, so that the dongle's remembered tag
// carries from one call to the next as in a host. Every buffer is read
// before the first call; every call runs, and the run fails when any call
// fails.
int run_calls(const std::vector<Call> &calls) {
    std::vector<Buffer> buffers;
    for (const Call &call : calls) buffers.push_back(load_buffer(call));

    const Library library = load_or_fail();
    int status = kExitSuccess;
    for (size_t i = 0; i < calls.size(); ++i) {
        const int32_t result = perform(library, calls[i], buffers[i]);
        std::cout << "result " << result << ": "
                  << kelmora::send::result_meaning(export_name(calls[i]), result) << std::endl;
        if (result != 0) status = kExitFailureCode;
    }
    return status;
}

// ---- sample records ---------------------------------------------------------------

// Sample bytes: a xorshift sequence, the same for the same seed everywhere.
Bytes sample_bytes(uint32_t seed, size_t count) {
    uint32_t state = seed * 2654435761u + 0x9e3779b9u;
    if (state == 0) state = 1;
    Bytes bytes(count);
    for (unsigned char &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

std::string tag_text(const Bytes &record) {
    char text[2 * kTagSize + 1] = {};
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", record[0], record[1], record[2],
                  record[3]);
    return text;
}

int run_make_record(const MakeRecordOptions &options) {
    Bytes record =
        sample_bytes(options.seed, options.follow_up ? kFollowUpRecordSize : kTransferRecordSize);
    if (options.tag) std::copy(options.tag->begin(), options.tag->end(), record.begin());
    write_file(options.path, record);
    if (options.follow_up)
        std::cout << "wrote " << options.path << ": follow-up record, " << record.size()
                  << " bytes\n";
    else
        std::cout << "wrote " << options.path << ": transfer record, " << record.size()
                  << " bytes, tag " << tag_text(record) << '\n';
    return kExitSuccess;
}

// ---- explain and doctor -------------------------------------------------------------

// A log is a regular file or standard input: anything else (a folder, a
// FIFO, /dev/zero) is refused at once, before a byte is read.
int run_explain(const ExplainOptions &options) {
    const bool from_stdin = options.path.empty() || options.path == "-";
    const std::string source =
        from_stdin ? std::string("standard input") : "the log file " + in_quotes(options.path);
    std::optional<kelmora::send::InputFile> file;
    std::optional<kelmora::send::InputFileBuffer> buffer;
    std::optional<std::istream> opened;
    std::istream *in = &std::cin;
    if (from_stdin) {
        // Bytes as they are: no end at 0x1A, no CR LF translation, and a
        // buffer of its own under std::cin, so that a line is taken as soon
        // as it has arrived.
        kelmora::send::machine::binary_stdin();
        std::ios_base::sync_with_stdio(false);
    } else {
        file.emplace(options.path, kelmora::send::Accept::RegularFile);
        if (!file->is_open()) {
            const bool other = file->kind() == kelmora::send::FileKind::Other;
            throw ToolError("cannot read " + source + ": " + file->error() +
                            (other ? "; a log is a regular file, or standard input (-)" : ""));
        }
        in = &opened.emplace(&buffer.emplace(*file));
    }
    auto read_error = [&source](size_t lines) {
        return ToolError("cannot read " + source + ": a read error after " + std::to_string(lines) +
                         (lines == 1 ? " line" : " lines"));
    };
    if (options.summary) {
        const kelmora::send::Summary summary = kelmora::send::summarize_lines(*in);
        if (summary.read_error)
            throw read_error(summary.log_lines + summary.stray_lines + summary.blank_lines);
        kelmora::send::write_summary(std::cout, summary);
        return summary.stray_lines == 0 ? kExitSuccess : kExitFailureCode;
    }
    const kelmora::send::ExplainTotals totals = kelmora::send::explain_lines(*in, std::cout);
    if (totals.read_error) throw read_error(totals.lines);
    return totals.skipped == 0 ? kExitSuccess : kExitFailureCode;
}

int run_doctor(const kelmora::send::DoctorOptions &options) {
    const kelmora::send::DoctorTotals totals = kelmora::send::run_doctor(options, std::cout);
    return totals.faults == 0 ? kExitSuccess : kExitFailureCode;
}

// The program's version, and the library it loads: its path and what names
// that build exactly.
int print_version() {
    std::cout << kProgram << ' ' << KELMORA_SEND_VERSION << '\n';
    const Library library = load_or_fail();
    std::cout << "library " << library.path << '\n';
    for (const kelmora::send::IdentityLine &line : kelmora::send::module_identity(library.path))
        std::cout << "  " << line.label << ": " << line.value << '\n';
    return kExitSuccess;
}

int run(const std::vector<std::string> &args) {
    const CommandLine line = kelmora::send::parse_command_line(args);
    switch (line.action) {
    case CommandLine::Action::Help:
        std::cout << kelmora::send::help_text(line.command);
        return kExitSuccess;
    case CommandLine::Action::Version:
        return print_version();
    case CommandLine::Action::Calls:
        return run_calls(line.calls);
    case CommandLine::Action::MakeRecord:
        return run_make_record(line.make_record);
    case CommandLine::Action::Explain:
        return run_explain(line.explain);
    case CommandLine::Action::Doctor:
        return run_doctor(line.doctor);
    }
    // Every action has its case above (the compiler warns of one without).
    throw std::logic_error("the command " + line.command + " has no action");
}

}  // namespace

int main(int argc, char **argv) {
#ifndef _WIN32
    // As a host does: names reach the library in the user's encoding.
    std::setlocale(LC_ALL, "");
#endif
    try {
        return run(std::vector<std::string>(argv + 1, argv + (argc > 0 ? argc : 1)));
    } catch (const kelmora::send::UsageError &error) {
        std::cout.flush();
        std::cerr << kProgram << ": " << error.what() << "\n"
                  << "Run '" << kProgram << " --help' for usage.\n";
        return kExitBadInput;
    } catch (const std::exception &error) {
        std::cout.flush();
        std::cerr << kProgram << ": " << error.what() << '\n';
        return kExitBadInput;
    }
}
