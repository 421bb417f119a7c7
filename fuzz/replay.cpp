// Replays stored fuzz inputs as a plain program, without libFuzzer: every
// file below the folders named on the command line (or a file named there)
// goes once, in name order, through the harness's LLVMFuzzerTestOneInput
// and so through all of its checks. A broken check aborts, as it does under
// the fuzzer; the input being replayed is named first.
//
//   replay FOLDER_OR_FILE...
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KFUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KFUZZ_SANITIZED 1
#endif
#endif
#ifdef KFUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

std::string g_input;  // the input being replayed

void name_input() {
    std::fprintf(stderr, "\nreplay: the input above was %s\n", g_input.c_str());
    std::fflush(stderr);
}

extern "C" void on_abort(int) { name_input(); }

// The harness may change the working folder at its first input: every path
// is made absolute before that.
bool collect(const char *argument, std::vector<fs::path> &inputs) {
    std::error_code error;
    const fs::path given = fs::absolute(argument, error);
    if (error) return false;
    if (fs::is_regular_file(given, error)) {
        inputs.push_back(given);
        return true;
    }
    if (!fs::is_directory(given, error)) return false;
    std::vector<fs::path> found;
    for (const auto &entry : fs::recursive_directory_iterator(given, error))
        if (entry.is_regular_file()) found.push_back(entry.path());
    if (error) return false;
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) {
            std::fprintf(stderr, "replay: %s is neither a file nor a folder that can be read\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::signal(SIGABRT, on_abort);
#ifdef KFUZZ_SANITIZED
    __sanitizer_set_death_callback(name_input);
#endif
    for (const fs::path &path : inputs) {
        g_input = path.string();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", g_input.c_str());
            return 2;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A buffer of exactly the input's size, as libFuzzer gives it, so that
        // a read past its end is caught.
        const auto data = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data.get());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
    }
    std::fprintf(stderr, "replay: %lu inputs, every check held\n", static_cast<unsigned long>(inputs.size()));
    return 0;
}
