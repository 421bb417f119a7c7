// What the simulated device module leaves in a Windows process after it is
// unloaded, measured and given back, so that long runs (the soak test, the
// benchmarks) can go on and still see every handle the library leaves.
//
// The simulated module links its C++ runtime statically. That runtime's
// thread support makes a record for the calling thread the first time the
// module uses it, with a thread-local storage index and two handles (the
// thread's own handle and an event), and its unload gives none of them back.
// A process has about 1,000 such indices, so it dies after about 1,000 loads.
// The module is a stand-in for the closed device library; the library itself
// uses no thread-local storage and leaves no handle (checked around each
// call: what is new after a call must be exactly what the module's own loads
// leave, measured on a plain LoadLibraryW/FreeLibrary of the same file).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace residue {

// The handles open in this process. Handles take the lowest free slot, so
// the table is scanned until a long run of free values.
inline std::vector<uintptr_t> open_handles() {
    std::vector<uintptr_t> values;
    DWORD flags = 0;
    for (uintptr_t value = 4, misses = 0; misses < 64; value += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0) {
            values.push_back(value);
            misses = 0;
        } else {
            ++misses;
        }
    }
    return values;
}

// The lowest free thread-local storage index.
inline DWORD free_tls_index() {
    const DWORD index = TlsAlloc();
    (void)TlsFree(index);
    return index;
}

struct Snapshot {
    std::vector<uintptr_t> handles;
    DWORD tls = 0;
};

inline Snapshot take() { return {open_handles(), free_tls_index()}; }

struct Left {
    size_t handles = 0;  // handles open now that were not before
    bool tls = false;    // the lowest free index was taken
    size_t open = 0;     // handles open now (after giving back)
};

// What is open now that was not at `before`; when `give_back`, the new
// handles are closed and the taken index is freed.
inline Left since(const Snapshot &before, bool give_back) {
    Left left;
    const std::vector<uintptr_t> now = open_handles();
    for (uintptr_t value : now) {
        if (std::binary_search(before.handles.begin(), before.handles.end(), value)) continue;
        ++left.handles;
        if (give_back) (void)CloseHandle(reinterpret_cast<HANDLE>(value));
    }
    left.open = give_back ? now.size() - left.handles : now.size();
    if (free_tls_index() != before.tls) {
        left.tls = true;
        if (give_back) (void)TlsFree(before.tls);
    }
    return left;
}

// What one load and unload of the module at `path` leaves by itself (and
// gives it back). The module must not be loaded yet.
inline Left one_load(const wchar_t *path) {
    const Snapshot before = take();
    const HMODULE module = LoadLibraryW(path);
    if (module == nullptr) return {};
    (void)FreeLibrary(module);
    return since(before, true);
}

}  // namespace residue
