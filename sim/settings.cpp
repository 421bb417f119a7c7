// The simulator's settings, read from environment variables at every
// DllGetClassObject call. A value that cannot be used is ignored and noted;
// what the library does without a table or slot that is withheld is noted
// too, as the library's own list says.
#include <charconv>
#include <optional>
#include <system_error>

#include "device/vedorur.h"
#include "sim.h"

namespace vedorur_sim {
namespace {

// Fills one Settings value from environment variables, starting from the defaults its members
// carry. read_settings takes the disk folder and journal as text, passes the two list variables
// through for_each_word, and parses the rest as 32-bit numbers. The helpers share that one
// Settings by reference: accepted words set bits in it, and refused ones append a line to its
// notes, in the order the variables are read. Nothing is kept between calls, so each call sees the
// environment as it is then.
constexpr char kDiskVariable[] = "VEDORUR_SIM_DISK";
constexpr char kFailVariable[] = "VEDORUR_SIM_FAIL";
constexpr char kWithholdVariable[] = "VEDORUR_SIM_WITHHOLD";
constexpr char kErrorVariable[] = "VEDORUR_SIM_ERROR";
constexpr char kSizeVariable[] = "VEDORUR_SIM_SIZE";
constexpr char kHandleVariable[] = "VEDORUR_SIM_HANDLE";
constexpr char kDeviceVariable[] = "VEDORUR_SIM_DEVICE";

constexpr char kDefaultDisk[] = "vedorur-disk";

struct FaultWord {
    std::string_view word;
    Fault fault;
};

constexpr FaultWord kFaultWords[] = {
    {"init", kFaultInit},
    {"enum", kFaultEnum},
    {"open", kFaultOpen},
    {"close", kFaultClose},
    {"create", kFaultCreate},
    {"write", kFaultWrite},
    {"close_handle", kFaultCloseHandle},
};

// Strips spaces and tabs only. The result is a view into the caller's characters, so it lives no
// longer than they do; blank text becomes empty.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Calls `each` for every non-empty word of a comma-separated list.
template <typename Each>
void for_each_word(std::string_view list, Each each) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        // Without a comma the count is npos, which takes the whole rest: "init, ,open" yields
        // "init" and "open".
        const std::string_view word = trimmed(list.substr(0, comma));
        if (!word.empty()) each(word);
        // Must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

void note_ignored(Settings &settings, const char *variable, std::string_view value) {
    settings.notes.push_back(std::string("note ") + variable + " ignores \"" + escaped(value) +
                             "\"");
}

// Digits only, in `base`; false when anything else is there or it overflows.
bool parse_digits(std::string_view text, int base, uint64_t &value) {
    if (text.empty()) return false;
    const char *end = text.data() + text.size();
    // For an unsigned type from_chars takes neither a sign nor a 0x prefix, so parse_u32 strips
    // both first. Comparing stop with end refuses trailing text such as "12a".
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && stop == end;
}

// Decimal or 0x-prefixed hex, 32 bits; a leading minus wraps around as a
// 32-bit value would (-1 is 0xFFFFFFFF).
bool parse_u32(std::string_view text, uint32_t &value) {
    text = trimmed(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    uint64_t magnitude = 0;
    // A bare "0x" is too short to count as hex and then fails as decimal at the x.
    const bool is_hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!parse_digits(is_hex ? text.substr(2) : text, is_hex ? 16 : 10, magnitude)) return false;
    if (magnitude > (negative ? 0x80000000u : 0xFFFFFFFFu)) return false;
    // The mask matters for "-0", where the subtraction gives 0x100000000, one bit too wide;
    // "-0x10" becomes 0xFFFFFFF0.
    const uint64_t wrapped = negative ? (0x100000000u - magnitude) & 0xFFFFFFFFu : magnitude;
    value = static_cast<uint32_t>(wrapped);
    return true;
}

// The number a variable holds; nothing when it is unset or unusable.
std::optional<uint32_t> read_number(Settings &settings, const char *variable) {
    const std::string text = machine::environment(variable);
    if (text.empty()) return std::nullopt;
    uint32_t parsed = 0;
    if (!parse_u32(text, parsed)) {
        note_ignored(settings, variable, text);
        return std::nullopt;
    }
    return parsed;
}

void read_faults(Settings &settings) {
    // The temporary string lasts until for_each_word returns, so the word views stay valid inside
    // the lambda.
    for_each_word(machine::environment(kFailVariable), [&settings](std::string_view word) {
        for (const FaultWord &known : kFaultWords) {
            if (known.word == word) {
                settings.faults |= known.fault;
                // Leaves only the lambda; the next word of the list still gets its turn.
                return;
            }
        }
        note_ignored(settings, kFailVariable, word);
    });
}

// What the library's device write does without a table or an operation,
// as the library's own rows say (vedorur.h), for the journal.
std::string what_the_library_does(const vedorur::IfMissing &if_missing) {
    using vedorur::Missing;
    auto at_site = [](kelmora::Failure failure) {
        const kelmora::FailureSite &row = kelmora::failure_site(failure);
        return std::to_string(row.code) + " at site " + std::to_string(row.site);
    };
    switch (if_missing.missing) {
    case Missing::Fails:
        return "a write fails with " + at_site(if_missing.failure) +
               (if_missing.next
                    ? ", then " + at_site(*if_missing.next) + " (" + if_missing.words + ")"
                    : std::string());
    case Missing::FailsUnlogged: {
        const kelmora::UnloggedFailure &row = kelmora::unlogged_failure(if_missing.unlogged);
        return "a write returns " + std::to_string(row.code) + ", with no log line: " + row.cause;
    }
    case Missing::Skipped:
        return std::string("the library skips it, and ") + if_missing.words +
               (if_missing.next ? " with " + at_site(*if_missing.next) : std::string());
    case Missing::LogsZero:
        return "the library logs the device's error values as 0";
    case Missing::NoSuchPath:
        return std::string("the library takes every path it asks about as absent: ") +
               if_missing.words;
    }
    return {};
}

// A note on what the library does without what the setting withholds.
void note_withheld(Settings &settings, uint32_t table, std::optional<size_t> slot) {
    std::string note = std::string("note ") + kWithholdVariable + " ";
    if (!slot) {
        for (const vedorur::TableInfo &info : vedorur::kTables)
            if (info.table == table)
                settings.notes.push_back(note + "withholds table " + std::to_string(table) + ": " +
                                         what_the_library_does(info.if_missing));
        return;
    }
    note += "empties slot " + std::to_string(table) + "." + std::to_string(*slot);
    for (const vedorur::OperationInfo &operation : vedorur::kOperations) {
        if (operation.table == table && operation.slot == *slot) {
            settings.notes.push_back(note + ", the library's " + operation.name + ": " +
                                     what_the_library_does(operation.if_missing));
            return;
        }
    }
    settings.notes.push_back(note + ": the library calls no operation there");
}

// "T" withholds table T, "T.S" slot S of table T.
void read_withheld(Settings &settings) {
    for_each_word(machine::environment(kWithholdVariable), [&settings](std::string_view word) {
        const size_t dot = word.find('.');
        uint64_t table = 0;
        uint64_t slot = 0;
        const bool table_ok = parse_digits(word.substr(0, dot), 10, table) &&
                              table < kTableNumbers &&
                              table_slots(static_cast<uint32_t>(table)) != 0;
        if (table_ok && dot == std::string_view::npos) {
            settings.withheld_tables.set(static_cast<size_t>(table));
            note_withheld(settings, static_cast<uint32_t>(table), std::nullopt);
            return;
        }
        if (table_ok && parse_digits(word.substr(dot + 1), 10, slot) &&
            slot < table_slots(static_cast<uint32_t>(table))) {
            settings.withheld_slots[table].set(static_cast<size_t>(slot));
            note_withheld(settings, static_cast<uint32_t>(table), static_cast<size_t>(slot));
            return;
        }
        note_ignored(settings, kWithholdVariable, word);
    });
}

}  // namespace

size_t table_slots(uint32_t table) {
    switch (table) {
    case vedorur::kDeviceTable:
        return vedorur::kDeviceTableSlots;
    case vedorur::kDiskTable:
        return vedorur::kDiskTableSlots;
    case vedorur::kFileTable:
        return vedorur::kFileTableSlots;
    default:
        return 0;
    }
}

Settings read_settings() {
    Settings settings;
    const std::string disk = machine::environment(kDiskVariable);
    std::error_code ignored;
    const fs::path root = machine::setting_path(disk.empty() ? kDefaultDisk : disk);
    // The error_code overload reports failure without throwing; an empty result then falls back to
    // the path as given.
    const fs::path absolute = fs::absolute(root, ignored);
    settings.disk_root = (absolute.empty() ? root : absolute).native();
    settings.journal = machine::environment(kJournalVariable);
    read_faults(settings);
    read_withheld(settings);
    settings.forced_error = read_number(settings, kErrorVariable).value_or(settings.forced_error);
    // Left without a default, so that an unset size stays distinct from a size of 0.
    settings.size = read_number(settings, kSizeVariable);
    settings.handle = read_number(settings, kHandleVariable).value_or(settings.handle);
    settings.device = read_number(settings, kDeviceVariable).value_or(settings.device);
    return settings;
}

}  // namespace vedorur_sim
