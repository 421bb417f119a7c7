// The library's list of device operations against the device module's
// contract, written out here: tables, slots, names and signatures; and the
// tables fetched as the library does, with a table that is refused left
// empty.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "device/operations.h"

namespace {

using namespace vedorur;

// The signatures of the contract; a drift in the list fails to compile.
static_assert(std::is_same_v<SHInitFn, uint32_t(VEDORUR_CALL *)(void)>);
static_assert(std::is_same_v<SHReleaseFn, int32_t(VEDORUR_CALL *)(uint32_t)>);
static_assert(std::is_same_v<SHGetLastErrorFn, uint32_t(VEDORUR_CALL *)(uint32_t)>);
static_assert(std::is_same_v<SHEnumDevicesFn, int32_t(VEDORUR_CALL *)(uint32_t, void *)>);
static_assert(std::is_same_v<SHSetDriveSpeedDetectFn, int32_t(VEDORUR_CALL *)(uint32_t, int32_t)>);
static_assert(std::is_same_v<SHOpenFn, int32_t(VEDORUR_CALL *)(uint32_t, uint32_t, uint32_t)>);
static_assert(std::is_same_v<SHCloseFn, int32_t(VEDORUR_CALL *)(uint32_t)>);
static_assert(std::is_same_v<SHCreateFileFn, uintptr_t(VEDORUR_CALL *)(
                                                 uint32_t, const char16_t *, uint32_t, uint32_t,
                                                 void *, uint32_t, uint32_t, void *)>);
static_assert(
    std::is_same_v<SHWriteFileFn, int32_t(VEDORUR_CALL *)(uint32_t, uintptr_t, const void *,
                                                          uint32_t, uint32_t *, void *)>);
static_assert(
    std::is_same_v<SHGetFileAttributesFn, uint32_t(VEDORUR_CALL *)(uint32_t, const char16_t *)>);
static_assert(
    std::is_same_v<SHGetFileSizeFn, uint32_t(VEDORUR_CALL *)(uint32_t, uintptr_t, uint32_t *)>);
static_assert(std::is_same_v<SHCloseHandleFn, int32_t(VEDORUR_CALL *)(uint32_t, uintptr_t)>);
static_assert(std::is_same_v<SHCreateDirectoryFn,
                             int32_t(VEDORUR_CALL *)(uint32_t, const char16_t *, void *)>);

TEST(DeviceOperations, ListMatchesTheModuleContract) {
    struct Row {
        uint32_t table;
        size_t slot;
        std::string name;
    };
    const std::vector<Row> contract = {
        {1, 3, "SHInit"},
        {1, 4, "SHRelease"},
        {1, 5, "SHGetLastError"},
        {1, 8, "SHEnumDevices"},
        {1, 10, "SHSetDriveSpeedDetect"},
        {2, 1, "SHOpen"},
        {2, 12, "SHClose"},
        {5, 9, "SHCreateFile"},
        {5, 17, "SHWriteFile"},
        {5, 20, "SHGetFileAttributes"},
        {5, 25, "SHGetFileSize"},
        {5, 30, "SHCloseHandle"},
        {5, 31, "SHCreateDirectory"},
    };
    ASSERT_EQ(std::size(kOperations), contract.size());
    for (size_t i = 0; i < contract.size(); ++i) {
        const OperationInfo &listed = kOperations[i];
        EXPECT_EQ(listed.table, contract[i].table) << contract[i].name;
        EXPECT_EQ(listed.slot, contract[i].slot) << contract[i].name;
        EXPECT_EQ(listed.name, contract[i].name);
        EXPECT_EQ(static_cast<size_t>(listed.operation), i) << contract[i].name;
    }

    // The slots reserved for each table's record.
    struct Table {
        uint32_t table;
        size_t slots;
    };
    const std::vector<Table> tables = {{1, 15}, {2, 23}, {5, 36}};
    ASSERT_EQ(std::size(kTables), tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        EXPECT_EQ(kTables[i].table, tables[i].table);
        EXPECT_EQ(kTables[i].slots, tables[i].slots) << "table " << tables[i].table;
    }
}

// Every operation and every table says what a dongle write does without
// it, and names failures of the device write: those the dongle export logs.
void expect_says_if_missing(const IfMissing &row) {
    const std::string dongle = kelmora::kDongleExport;
    switch (row.missing) {
    case Missing::Fails:
        EXPECT_EQ(kelmora::failure_site(row.failure).function, dongle);
        EXPECT_FALSE(writes_work(row));
        break;
    case Missing::FailsUnlogged:
        EXPECT_EQ(kelmora::unlogged_failure(row.unlogged).function, dongle);
        EXPECT_FALSE(row.next) << "a failure that is not logged ends the write";
        EXPECT_FALSE(writes_work(row));
        break;
    case Missing::Skipped:
    case Missing::NoSuchPath:
        EXPECT_STRNE(row.words, "") << "its words say what is then not done";
        EXPECT_TRUE(writes_work(row));
        break;
    case Missing::LogsZero:
        EXPECT_FALSE(row.next);
        EXPECT_TRUE(writes_work(row));
        break;
    }
    if (row.next) {
        EXPECT_EQ(kelmora::failure_site(*row.next).function, dongle);
        EXPECT_STRNE(row.words, "") << "its words say why the next failure follows";
    }
}

TEST(DeviceOperations, EachSaysWhatAWriteDoesWithoutIt) {
    for (const OperationInfo &operation : kOperations) {
        SCOPED_TRACE(operation.name);
        expect_says_if_missing(operation.if_missing);
        EXPECT_EQ(&operation_info(operation.operation), &operation);
    }
    for (const TableInfo &table : kTables) {
        SCOPED_TRACE("table " + std::to_string(table.table));
        expect_says_if_missing(table.if_missing);
        EXPECT_EQ(&table_info(table.table), &table);
    }
}

// A module's entry point that supplies table 1 with every slot marked,
// refuses table 2 after writing into its record, and supplies table 5
// without touching it.
std::vector<uint32_t> g_asked;
// Only the addresses of these bytes matter: each is a distinct non-null slot value to compare, and
// no slot is called through.
uint8_t g_marks[64];

// A nonzero reserved argument is recorded as 0xFFFF, which makes the comparison with {1, 2, 5}
// fail in the test below.
int32_t VEDORUR_CALL entry_point(uint32_t reserved, uint32_t table, void *record) {
    g_asked.push_back(reserved == 0 ? table : 0xFFFF);
    auto *slots = static_cast<Slot *>(record);
    if (table == kDeviceTable)
        for (size_t i = 0; i < kDeviceTableSlots; ++i) slots[i] = &g_marks[i];
    // The nonzero return is the refusal. The slot written just before it is a leftover that
    // fetch_tables must not let through.
    if (table == kDiskTable) {
        slots[kSHOpen] = &g_marks[40];
        return 1;
    }
    return 0;
}

TEST(DeviceOperations, TablesAreFetchedInOrderAndARefusedOneIsEmpty) {
    g_asked.clear();
    Tables tables;
    for (Slot &slot : tables.file) slot = &g_marks[63];  // what a stack might hold
    fetch_tables(entry_point, tables);

    EXPECT_EQ(g_asked, (std::vector<uint32_t>{1, 2, 5}));
    EXPECT_TRUE(tables.device_supplied);
    EXPECT_FALSE(tables.disk_supplied);
    EXPECT_TRUE(tables.file_supplied);
    for (size_t i = 0; i < kDeviceTableSlots; ++i)
        EXPECT_EQ(tables.slot(kDeviceTable, i), &g_marks[i]);
    for (size_t i = 0; i < kDiskTableSlots; ++i) EXPECT_EQ(tables.slot(kDiskTable, i), nullptr);
    for (size_t i = 0; i < kFileTableSlots; ++i) EXPECT_EQ(tables.slot(kFileTable, i), nullptr);

    const Operations operations = operations_of(tables);
    EXPECT_EQ(as_slot(operations.init), &g_marks[kSHInit]);
    EXPECT_EQ(as_slot(operations.set_drive_speed_detect), &g_marks[kSHSetDriveSpeedDetect]);
    EXPECT_EQ(operations.open, nullptr);
    EXPECT_EQ(operations.create_file, nullptr);
}

}  // namespace
