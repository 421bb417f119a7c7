#include "platform/module_search.h"

namespace kelmora::platform {

const char *search_place_name(SearchPlace place) {
    switch (place) {
    case SearchPlace::AlreadyLoaded:
        return "already loaded";
    case SearchPlace::ExecutableFolder:
        return "executable folder";
    case SearchPlace::LibraryFolder:
        return "library folder";
    case SearchPlace::SystemFolder:
        return "system folder";
    case SearchPlace::System16Folder:
        return "16-bit system folder";
    case SearchPlace::WindowsFolder:
        return "Windows folder";
    case SearchPlace::PathFolder:
        return "PATH folder";
    case SearchPlace::LoaderSearch:
    default:
        return "loader search";
    }
}

int search_place_number(SearchPlace place) {
    switch (place) {
    case SearchPlace::ExecutableFolder:
        return 2;
    case SearchPlace::LibraryFolder:
        return 3;
    case SearchPlace::SystemFolder:
    case SearchPlace::System16Folder:
    case SearchPlace::WindowsFolder:
        return 4;
    case SearchPlace::PathFolder:
        return 5;
    case SearchPlace::AlreadyLoaded:
    case SearchPlace::LoaderSearch:
    default:
        return 1;
    }
}

}  // namespace kelmora::platform

namespace kelmora::platform::search {
namespace {

// The executable's, the library's, the system, the 16-bit system and the
// Windows folder come before PATH's folders.
constexpr size_t kFixedEntries = 5;
constexpr char16_t kSystem16Folder[] = u"System";

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t folded(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// One entry of the order: a folder, and for the 16-bit system folder the
// subfolder below the Windows folder.
struct Entry {
    SearchPlace place;
    std::u16string_view folder;
    std::u16string_view subfolder;
};

Entry fixed_entry(const Folders &folders, size_t index) {
    switch (index) {
    case 0:
        return {SearchPlace::ExecutableFolder, folders.executable, {}};
    case 1:
        return {SearchPlace::LibraryFolder, folders.library, {}};
    case 2:
        return {SearchPlace::SystemFolder, folders.system, {}};
    case 3:
        return {SearchPlace::System16Folder, folders.windows, kSystem16Folder};
    default:
        return {SearchPlace::WindowsFolder, folders.windows, {}};
    }
}

// Takes the entry at `cursor` and moves past it; false after the last one.
bool take_entry(const Folders &folders, Cursor &cursor, Entry &entry) {
    if (cursor.entry < kFixedEntries) {
        entry = fixed_entry(folders, cursor.entry++);
        return true;
    }
    const std::u16string_view path = folders.path_variable;
    if (cursor.path_offset > path.size()) return false;
    size_t end = cursor.path_offset;
    while (end < path.size() && path[end] != u';') ++end;
    entry = {SearchPlace::PathFolder,
             std::u16string_view(path.data() + cursor.path_offset, end - cursor.path_offset),
             {}};
    cursor.path_offset = end + 1;
    ++cursor.entry;
    return true;
}

// Writes <folder>[\<subfolder>]\<file name> into `out`; false when the folder
// is not one to search or the full path would not fit.
bool candidate_path(const Entry &entry, std::u16string_view file_name,
                    char16_t (&out)[kPathUnits]) {
    if (!is_absolute_folder(entry.folder) || entry.folder.find(u'\0') != std::u16string_view::npos)
        return false;
    size_t length = 0;
    const auto put = [&out, &length](std::u16string_view piece) {
        if (piece.size() > kPathUnits - 1 - length) return false;
        for (char16_t c : piece) out[length++] = c;
        return true;
    };
    const auto separate = [&out, &length, &put] {
        return is_separator(out[length - 1]) || put(u"\\");
    };
    if (!put(entry.folder)) return false;
    if (!entry.subfolder.empty() && !(separate() && put(entry.subfolder))) return false;
    if (!(separate() && put(file_name))) return false;
    out[length] = 0;
    return true;
}

// Two full paths name the same file: ASCII letters in either case, either
// separator, and a run of separators as one.
bool same_path(const char16_t *a, const char16_t *b) {
    for (;;) {
        if (is_separator(*a) && is_separator(*b)) {
            while (is_separator(*a)) ++a;
            while (is_separator(*b)) ++b;
            continue;
        }
        if (folded(*a) != folded(*b)) return false;
        if (*a == 0) return true;
        ++a;
        ++b;
    }
}

// A candidate of an entry before `stop` already has the full path `path`.
bool visited_before(const Folders &folders, std::u16string_view file_name, const Cursor &stop,
                    const char16_t *path) {
    Cursor cursor;
    Entry entry = {};
    char16_t earlier[kPathUnits] = {};
    while (cursor.entry < stop.entry) {
        // Every entry before `stop` is there: the search took it on its way.
        (void)take_entry(folders, cursor, entry);
        if (candidate_path(entry, file_name, earlier) && same_path(earlier, path)) return true;
    }
    return false;
}

}  // namespace

bool is_absolute_folder(std::u16string_view folder) {
    if (folder.size() >= 3 && is_ascii_letter(folder[0]) && folder[1] == u':' &&
        is_separator(folder[2]))
        return true;
    return folder.size() > 2 && is_separator(folder[0]) && is_separator(folder[1]);
}

std::u16string_view path_variable(const char16_t *environment) {
    if (environment == nullptr) return {};
    for (const char16_t *entry = environment; *entry != 0;) {
        size_t length = 0;
        while (entry[length] != 0) ++length;
        if (length >= 5 && folded(entry[0]) == u'P' && folded(entry[1]) == u'A' &&
            folded(entry[2]) == u'T' && folded(entry[3]) == u'H' && entry[4] == u'=')
            return std::u16string_view(entry + 5, length - 5);
        entry += length + 1;
    }
    return {};
}

bool next_candidate(const Folders &folders, std::u16string_view file_name, Cursor &cursor,
                    Candidate &out) {
    Entry entry = {};
    for (;;) {
        const Cursor at = cursor;
        if (!take_entry(folders, cursor, entry)) return false;
        if (!candidate_path(entry, file_name, out.path)) continue;
        if (visited_before(folders, file_name, at, out.path)) continue;
        out.place = entry.place;
        return true;
    }
}

}  // namespace kelmora::platform::search
