// Device paths: "0:\" is the folder that holds the virtual disk.
#include <array>
#include <cctype>

#include "common/utf8.h"
#include "sim.h"

namespace vedorur_sim {
namespace {

using kelmora::is_high_surrogate;
using kelmora::is_low_surrogate;

constexpr std::u16string_view kDrivePrefix = u"0:\\";

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// Characters that Windows refuses in a name; refused on POSIX too, so that
// a device path means the same on both.
bool is_forbidden(char16_t c) {
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*';
}

// Names that Windows maps to devices whatever the folder (NUL, COM1.txt).
bool is_device_name(std::u16string_view name) {
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    static constexpr std::array<std::string_view, 2> kNumbered = {"COM", "LPT"};
    const std::u16string_view stem = name.substr(0, name.find(u'.'));
    std::string upper;
    for (char16_t c : stem) {
        if (c > 0x7F) return false;
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (std::string_view plain : kPlain)
        if (upper == plain) return true;
    for (std::string_view numbered : kNumbered)
        if (upper.size() == 4 && upper.compare(0, 3, numbered) == 0 && upper[3] >= '1' &&
            upper[3] <= '9')
            return true;
    return false;
}

// One component in the form this platform's paths take, or an error.
uint32_t component_path(std::u16string_view name, fs::path &out) {
    for (char16_t c : name)
        if (is_forbidden(c)) return kErrorInvalidName;
    // Windows drops trailing dots and blanks from a name.
    if (name.back() == u'.' || name.back() == u' ') return kErrorInvalidName;
    if (is_device_name(name)) return kErrorInvalidName;
#if defined(_WIN32)
    std::wstring wide;
    for (char16_t c : name) wide += static_cast<wchar_t>(c);
    out = fs::path(wide);
#else
    // UTF-8; a half of a surrogate pair has no UTF-8 form.
    for (size_t i = 0; i < name.size(); ++i) {
        if (is_low_surrogate(name[i])) return kErrorInvalidName;
        if (is_high_surrogate(name[i])) {
            if (i + 1 >= name.size() || !is_low_surrogate(name[i + 1])) return kErrorInvalidName;
            ++i;
        }
    }
    out = fs::path(kelmora::utf8(name));
#endif
    return 0;
}

}  // namespace

MappedPath map_device_path(const fs::path &root, const char16_t *device_path) {
    MappedPath mapped;
    if (device_path == nullptr) {
        mapped.error = kErrorPathNotFound;
        return mapped;
    }
    size_t length = 0;
    while (length <= kMaxPathUnits && device_path[length] != 0) ++length;
    if (length > kMaxPathUnits) {
        mapped.error = kErrorFilenameTooLong;
        return mapped;
    }
    std::u16string_view rest(device_path, length);
    if (rest.substr(0, kDrivePrefix.size()) != kDrivePrefix) {
        mapped.error = kErrorPathNotFound;
        return mapped;
    }
    rest.remove_prefix(kDrivePrefix.size());

    fs::path path = root;
    bool any = false;
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        const std::u16string_view name = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (name.empty() || name == u".") continue;
        if (name == u"..") {
            mapped.error = kErrorPathNotFound;
            return mapped;
        }
        fs::path component;
        if (const uint32_t error = component_path(name, component); error != 0) {
            mapped.error = error;
            return mapped;
        }
        path /= component;
        any = true;
    }
    mapped.path = std::move(path);
    mapped.is_root = !any;
    return mapped;
}

}  // namespace vedorur_sim
