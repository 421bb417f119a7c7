// POSIX implementation of the platform layer.
#include "platform/module_search.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cuchar>
#include <cwchar>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KELMORA_LOG_DIR
#error "KELMORA_LOG_DIR must name the log folder"
#endif

namespace kelmora::platform {

const char kLogFolder[] = KELMORA_LOG_DIR;
const char kLogFile[] = KELMORA_LOG_DIR "/log.txt";

// Room for the longest UTF-16 text printed: a composed path.
static constexpr size_t kTextUnits = 256;

bool path_exists(const char *path) {
    struct stat info;
    return ::stat(path, &info) == 0;
}

void create_directory(const char *path) { (void)::mkdir(path, 0777); }

File open_for_reading(const char *path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return kNoFile;
    // A folder opens here but cannot be read; on Windows it cannot be
    // opened at all. It is no file on every build: the open fails (EISDIR
    // for a caller that shows errno). fstat of a descriptor just opened does
    // not fail; if it did, the zeroed mode would read as no folder, and the
    // read would say what the file holds. (Only the mode is read.)
    struct stat info;
    info.st_mode = 0;
    (void)::fstat(fd, &info);
    if (S_ISDIR(info.st_mode)) {
        (void)::close(fd);
        errno = EISDIR;
        return kNoFile;
    }
    return fd;
}

File create_for_writing(const char *path) {
    // A FIFO without a reader fails at once (ENXIO) instead of waiting.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    return fd < 0 ? kNoFile : fd;
}

// Every file is opened non-blocking: no read or write waits, so none is
// interrupted by a signal (EINTR) either.
size_t read_up_to(File file, void *data, size_t size) {
    auto *bytes = static_cast<unsigned char *>(data);
    size_t total = 0;
    while (total < size) {
        ssize_t got = ::read(static_cast<int>(file), bytes + total, size - total);
        if (got <= 0) break;
        total += static_cast<size_t>(got);
    }
    return total;
}

LocalTime local_time() {
    std::time_t now = std::time(nullptr);
    struct tm parts;
    std::memset(&parts, 0, sizeof parts);
    (void)::localtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
            parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

size_t console_text(const char16_t *text, char *narrow, size_t room) {
    // Converts to the current locale unit by unit; a character it cannot
    // show becomes '?', so the text is always whole.
    size_t out = 0;
    for (size_t in = 0; in < kTextUnits && text[in] != 0 && out + MB_LEN_MAX < room; ++in) {
        // A surrogate pair is one character; a lone half of one converts to
        // nothing and becomes '?', as on Windows.
        char32_t c = text[in];
        if ((c & 0xFC00) == 0xD800 && (text[in + 1] & 0xFC00) == 0xDC00)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++in] - 0xDC00u);
        // ASCII as itself, as the Windows code pages show it (a Shift_JIS
        // locale would have no byte for the backslash).
        if (c < 0x80) {
            narrow[out++] = static_cast<char>(c);
            continue;
        }
        std::mbstate_t state;
        std::memset(&state, 0, sizeof state);
        const size_t put = std::c32rtomb(narrow + out, c, &state);
        if (put == static_cast<size_t>(-1)) {
            narrow[out++] = '?';
            continue;
        }
        out += put;
    }
    return out;
}

void widen(const char *narrow, size_t count, char16_t *wide, size_t room) {
    std::mbstate_t state;
    std::memset(&state, 0, sizeof state);
    size_t in = 0;
    size_t out = 0;
    while (out < room) {
        // A byte below 0x80 that starts a character is that character, as in
        // the Windows code pages: Shift_JIS locales would turn the backslash
        // into U+00A5.
        if (in < count && static_cast<unsigned char>(narrow[in]) < 0x80 &&
            std::mbsinit(&state) != 0) {
            wide[out++] = static_cast<char16_t>(narrow[in++]);
            continue;
        }
        char16_t unit = 0;
        size_t used = std::mbrtoc16(&unit, narrow + in, count - in, &state);
        if (used == static_cast<size_t>(-3)) {  // low half of a surrogate pair
            wide[out++] = unit;
            continue;
        }
        if (in >= count) break;
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            // Not convertible, or cut short at the end: one replacement per byte.
            wide[out++] = u'\uFFFD';
            ++in;
            std::memset(&state, 0, sizeof state);
            continue;
        }
        // Never 0: the NUL character, the only one that reads as 0 bytes,
        // is ASCII and taken above.
        wide[out++] = unit;
        in += used;
    }
}

namespace {

// "lib<name>.so"; module base names are ASCII.
void module_file_name(const char16_t *name, char (&file)[64]) {
    size_t at = 0;
    for (const char *prefix = "lib"; *prefix != 0; ++prefix) file[at++] = *prefix;
    for (; *name != 0 && at + 4 < sizeof file; ++name) file[at++] = static_cast<char>(*name);
    for (const char *suffix = ".so"; *suffix != 0; ++suffix) file[at++] = *suffix;
}

void report_step(SearchObserver observer, void *context, const char *path, Module module) {
    char16_t wide[PATH_MAX] = {};
    widen(path, std::strlen(path), wide, PATH_MAX - 1);
    observer(context, {SearchPlace::LoaderSearch, wide, module != nullptr, module, 0});
}

}  // namespace

void list_module_candidates(const char16_t *name, const SearchOverrides *, SearchObserver visit,
                            void *context) {
    char file[64] = {};
    module_file_name(name, file);
    report_step(visit, context, file, nullptr);
}

Module load_module(const char16_t *name, const SearchOverrides *, SearchObserver observer,
                   void *context) {
    char file[64] = {};
    module_file_name(name, file);
    Module module = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (observer != nullptr) {
        // The file dlopen resolved. dlinfo does not fail on a handle dlopen
        // just returned; a failure would leave `map` null: the bare name.
        const link_map *map = nullptr;
        if (module != nullptr) (void)::dlinfo(module, RTLD_DI_LINKMAP, &map);
        report_step(observer, context, map != nullptr ? map->l_name : file, module);
    }
    return module;
}

Module load_module(const char16_t *name) { return load_module(name, nullptr); }

void *find_symbol(Module module, const char *symbol) { return ::dlsym(module, symbol); }

void unload_module(Module module) { (void)::dlclose(module); }

}  // namespace kelmora::platform
