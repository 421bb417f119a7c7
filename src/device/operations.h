// The device module's tables as this library fetches them, and its
// operations taken from their slots. Header-only: diagnostics fetch and read
// the tables with this same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/vedorur.h"

namespace vedorur {

// The three table records, each as the module filled it.
struct Tables {
    Slot device[kDeviceTableSlots];
    Slot disk[kDiskTableSlots];
    Slot file[kFileTableSlots];
    bool device_supplied;
    bool disk_supplied;
    bool file_supplied;

    // The slot `index` of table `table` (one of kTables, `index` below its
    // number of slots).
    Slot slot(uint32_t table, size_t index) const {
        if (table == kDeviceTable) return device[index];
        if (table == kDiskTable) return disk[index];
        return file[index];
    }
    bool supplied(uint32_t table) const {
        if (table == kDeviceTable) return device_supplied;
        if (table == kDiskTable) return disk_supplied;
        return file_supplied;
    }
};

// Fills one table record, zero-filled before the call. A table that is not
// supplied leaves every slot empty, whatever the module stored in it.
template <size_t N>
bool fetch_table(DllGetClassObjectFn entry, uint32_t table, Slot (&slots)[N]) {
    for (Slot &slot : slots) slot = nullptr;
    if (entry(0, table, slots) == 0) return true;
    for (Slot &slot : slots) slot = nullptr;
    return false;
}

// Asks the module's entry point for tables 1, 2 and 5, in that order.
inline void fetch_tables(DllGetClassObjectFn entry, Tables &tables) {
    tables.device_supplied = fetch_table(entry, kDeviceTable, tables.device);
    tables.disk_supplied = fetch_table(entry, kDiskTable, tables.disk);
    tables.file_supplied = fetch_table(entry, kFileTable, tables.file);
}

// Every operation of the list, taken from its slot; a null member was not
// supplied.
struct Operations {
#define VEDORUR_MEMBER(table, slot, name, member, result, parameters, if_missing) name##Fn member;
    VEDORUR_OPERATIONS(VEDORUR_MEMBER)
#undef VEDORUR_MEMBER
};

inline Operations operations_of(const Tables &tables) {
    Operations operations = {};
#define VEDORUR_TAKE(table, index, name, member, result, parameters, if_missing) \
    operations.member = slot_as<name##Fn>(tables.slot(table, index));
    VEDORUR_OPERATIONS(VEDORUR_TAKE)
#undef VEDORUR_TAKE
    return operations;
}

}  // namespace vedorur
