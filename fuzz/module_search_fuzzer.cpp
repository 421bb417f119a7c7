// Fuzzer of the device module's search order as a pure function: arbitrary
// process folders and PATH values go to search::next_candidate, and every
// list of candidates it gives is checked against rules worked out here on
// their own, without the library's helpers:
//   - no candidate is relative: is_absolute_folder holds for it, and it
//     starts with a drive letter, a colon and a separator, or with two
//     separators and something after them;
//   - no folder is tried twice: paths compared with ASCII letters folded,
//     '/' taken as '\', and a run of separators as one;
//   - every candidate ends in a separator and "VEDorur.dll" (in '\' form
//     once '/' is taken as '\'), holds no NUL and fits kPathUnits;
//   - places never go back in the order;
//   - the whole list is the one a plain model of the search gives.
//
// Input: fields split by the byte 0xFE (executable, library, system, Windows
// folder, PATH; missing fields are empty). In a field the byte 0xFF takes
// the next two bytes as one UTF-16 unit (little-endian); every other byte
// is the unit of the same value, so separators, colons and ';' are common.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/module_search.h"

namespace {

namespace search = kelmora::platform::search;
using kelmora::platform::SearchPlace;

constexpr char16_t kFile[] = u"VEDorur.dll";
constexpr size_t kFileUnits = sizeof kFile / sizeof kFile[0] - 1;

[[noreturn]] void fail(const char *what, const std::u16string &path) {
    std::fprintf(stderr, "module search: %s: ", what);
    for (char16_t c : path)
        if (c >= 0x20 && c < 0x7F)
            std::fputc(static_cast<char>(c), stderr);
        else
            std::fprintf(stderr, "\\u%04x", static_cast<unsigned>(c));
    std::fputc('\n', stderr);
    std::abort();
}

bool separator(char16_t c) { return c == u'\\' || c == u'/'; }
bool letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The form two paths of the same file share.
std::u16string normalised(const std::u16string &path) {
    std::u16string out;
    for (char16_t c : path) {
        if (separator(c)) {
            if (!out.empty() && out.back() == u'\\') continue;
            c = u'\\';
        } else if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
        out.push_back(c);
    }
    return out;
}

bool absolute(const std::u16string &path) {
    if (path.size() >= 3 && letter(path[0]) && path[1] == u':' && separator(path[2])) return true;
    return path.size() >= 3 && separator(path[0]) && separator(path[1]);
}

struct Tried {
    SearchPlace place;
    std::u16string path;
};

// The search as a plain list: each folder in order, kept when it is
// absolute, holds no NUL, fits with the file name, and names a file not
// named before.
std::vector<Tried> model(const std::vector<std::u16string> &fields) {
    struct Place {
        SearchPlace place;
        std::u16string folder;
        const char16_t *subfolder;
    };
    std::vector<Place> places = {
        {SearchPlace::ExecutableFolder, fields[0], nullptr},
        {SearchPlace::LibraryFolder, fields[1], nullptr},
        {SearchPlace::SystemFolder, fields[2], nullptr},
        {SearchPlace::System16Folder, fields[3], u"System"},
        {SearchPlace::WindowsFolder, fields[3], nullptr},
    };
    const std::u16string &path = fields[4];
    for (size_t start = 0;;) {
        const size_t end = path.find(u';', start);
        places.push_back({SearchPlace::PathFolder,
                          path.substr(start, end == std::u16string::npos ? end : end - start),
                          nullptr});
        if (end == std::u16string::npos) break;
        start = end + 1;
    }

    std::vector<Tried> out;
    std::vector<std::u16string> seen;
    for (const Place &p : places) {
        if (p.folder.find(u'\0') != std::u16string::npos) continue;
        const bool drive = p.folder.size() >= 3 && letter(p.folder[0]) && p.folder[1] == u':' &&
                           separator(p.folder[2]);
        const bool unc = p.folder.size() >= 3 && separator(p.folder[0]) && separator(p.folder[1]);
        if (!drive && !unc) continue;
        std::u16string full = p.folder;
        if (p.subfolder != nullptr) {
            if (!separator(full.back())) full += u'\\';
            full += p.subfolder;
        }
        if (!separator(full.back())) full += u'\\';
        full += kFile;
        if (full.size() >= search::kPathUnits) continue;
        const std::u16string key = normalised(full);
        bool again = false;
        for (const std::u16string &s : seen) again = again || s == key;
        if (again) continue;
        seen.push_back(key);
        out.push_back({p.place, full});
    }
    return out;
}

std::vector<std::u16string> decode(const uint8_t *data, size_t size) {
    std::vector<std::u16string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE) {
            if (fields.size() < 5) {
                fields.emplace_back();
                continue;
            }
        } else if (data[i] == 0xFF && i + 2 < size) {
            fields.back().push_back(static_cast<char16_t>(data[i + 1] | data[i + 2] << 8));
            i += 2;
            continue;
        }
        fields.back().push_back(data[i]);
    }
    fields.resize(5);
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::u16string> fields = decode(data, size);
    const search::Folders folders = {fields[0], fields[1], fields[2], fields[3], fields[4]};

    std::vector<Tried> got;
    std::vector<std::u16string> seen;
    search::Cursor cursor;
    search::Candidate candidate;
    SearchPlace last = SearchPlace::ExecutableFolder;
    // Each call moves the cursor past at least one entry.
    const size_t most = 5 + fields[4].size() + 1;
    while (true) {
        for (char16_t &c : candidate.path) c = u'\xABCD';  // what was not written stands out
        if (!search::next_candidate(folders, kFile, cursor, candidate)) break;
        if (got.size() == most) fail("more candidates than entries", {});

        size_t length = 0;
        while (length < search::kPathUnits && candidate.path[length] != 0) ++length;
        if (length == search::kPathUnits) fail("no terminator within kPathUnits", {});
        const std::u16string path(candidate.path, length);

        if (!search::is_absolute_folder(path) || !absolute(path)) fail("relative candidate", path);
        if (path.size() < kFileUnits + 1 ||
            path.compare(path.size() - kFileUnits, kFileUnits, kFile) != 0 ||
            !separator(path[path.size() - kFileUnits - 1]) ||
            normalised(path).compare(normalised(path).size() - kFileUnits - 1, kFileUnits + 1,
                                     u"\\VEDORUR.DLL") != 0)
            fail("not <folder>\\VEDorur.dll", path);
        if (candidate.place < last || candidate.place < SearchPlace::ExecutableFolder ||
            candidate.place > SearchPlace::PathFolder)
            fail("place out of order", path);
        last = candidate.place;
        const std::u16string key = normalised(path);
        for (const std::u16string &s : seen)
            if (s == key) fail("folder tried twice", path);
        seen.push_back(key);
        got.push_back({candidate.place, path});
    }
    // Once over, the search stays over.
    if (search::next_candidate(folders, kFile, cursor, candidate)) fail("search resumed", {});

    const std::vector<Tried> want = model(fields);
    if (want.size() != got.size()) {
        for (const Tried &t : want) fail("model has more or other candidates, first", t.path);
        fail("model has no candidate; library gave", got.empty() ? std::u16string() : got[0].path);
    }
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i].place != got[i].place || want[i].path != got[i].path)
            fail("differs from the model", got[i].path);
    return 0;
}
