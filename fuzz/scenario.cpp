/*
 * Turns the bytes of a fuzz input into one Operation and an Operation back into readable text.
 * Decoding draws on a single Reader, so the order of reads is the input layout: a read added,
 * dropped or moved shifts the fields after it and changes what stored inputs mean. Choices are cut
 * to range by a mask or a remainder, which lets arbitrary bytes decode without an error path. The
 * text side only reads the finished Operation.
 */
#include "scenario.h"

#include <cstdio>
#include <string_view>

namespace kfuzz {
namespace {

// Characters of names, each a byte sequence: ASCII, valid UTF-8 of one to
// four bytes, a cut-short sequence, stray bytes that are no UTF-8. The
// disk folder has no '.' (no "." or ".." component) and no disk name has a
// '/', so every disk path stays inside the scratch folder. Device names may
// hold anything; the simulator maps them inside its own folder.
constexpr std::string_view kCommon[] = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q",
    "r", "s", "t", "u", "v", "w", "x", "y", "z", "A", "Q", "Z", "0", "1", "9", "_", "-",
    " ", "\\", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x82", "\xff", "\x80", "\t"};
// The order matters: a disk stem reaches only the first entry, so '.' has to stay in front.
constexpr std::string_view kDeviceExtra[] = {".", "/", ":", "*"};

enum class Alphabet { DiskFolder, DiskStem, Device };

// Maps a byte to a character by remainder. The 43 common entries come first, so byte 43 gives "."
// for a stem or a device name (43 % 44, 43 % 47) but wraps to "a" for a disk folder (43 % 43).
std::string_view character(Alphabet alphabet, uint8_t byte) {
    constexpr size_t common = std::size(kCommon);
    const size_t extra = alphabet == Alphabet::Device ? std::size(kDeviceExtra)
                         : alphabet == Alphabet::DiskStem ? 1
                                                          : 0;
    const size_t index = byte % (common + extra);
    return index < common ? kCommon[index] : kDeviceExtra[index - common];
}

// A length byte (0..63, 100..163 or 200..263 characters), then up to 16
// characters that repeat until the length is reached: long names cost few
// input bytes.
std::string read_string(Reader &in, Alphabet alphabet) {
    const uint8_t selector = in.u8();
    // Bit 0x80 wins over 0x40. Selector 0x45 gives 100 + 5 = 105 characters from 16 pattern bytes;
    // 0xC5 gives 205.
    const size_t base = (selector & 0x80) != 0 ? 200 : (selector & 0x40) != 0 ? 100 : 0;
    const size_t length = base + (selector & 0x3F);
    const size_t pattern_size = length < 16 ? length : 16;
    std::string pattern[16];
    for (size_t i = 0; i < pattern_size; ++i) pattern[i] = character(alphabet, in.u8());
    std::string text;
    // Length counts characters, not bytes, so multi-byte entries make the text longer than
    // `length`. With length 0 the loop never runs, and the remainder by a zero pattern size is
    // never taken.
    for (size_t i = 0; i < length; ++i) text += pattern[i % pattern_size];
    return text;
}

// The list must not be empty. A value listed several times is chosen that much more often, and
// nullopt stands for "not forced".
std::optional<uint32_t> pick(uint8_t selector, std::initializer_list<std::optional<uint32_t>> values) {
    return values.begin()[selector % values.size()];
}

// The names follow the declaration order of PcKind, so a change to the enum needs the same change
// here.
const char *name_of(PcKind kind) {
    constexpr const char *kNames[] = {"exact",   "longer", "truncated", "altered",
                                      "missing", "empty",  "folder",    "same-as-output"};
    return kNames[static_cast<size_t>(kind)];
}

// Escapes quotes, backslashes and everything outside printable ASCII, so odd names stay on one
// line and can be told apart. The count is of raw bytes before escaping.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const char byte : text) {
        // Without the unsigned cast, a byte such as 0xFF could be sign-extended and print as more
        // than two hex digits.
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\" (" + std::to_string(text.size()) + " bytes)";
}

std::string optional_text(const std::optional<uint32_t> &value) {
    return value ? std::to_string(*value) : std::string("unset");
}

}  // namespace

Operation read_operation(Reader &in) {
    Operation op;
    const uint8_t flags = in.u8();
    op.dongle = (flags & 0x01) != 0;
    op.null_name = (flags & 0x02) != 0;
    op.null_buffer = (flags & 0x04) != 0;
    op.null_pc_path = (flags & 0x08) != 0;
    op.null_folder = (flags & 0x10) != 0;
    op.remove_log_folder = (flags & 0x20) != 0;
    op.log_folder_blocked = (flags & 0x40) != 0;

    switch (in.u8() % 6) {
    case 0: op.mode = 2; break;
    case 1: op.mode = 1; break;
    case 2: op.mode = 0; break;
    case 3: op.mode = 7; break;
    case 4: op.mode = -1; break;
    // This case consumes four more bytes than the others, which moves every later field.
    default: op.mode = static_cast<int32_t>(in.u32()); break;
    }
    // The length that suits the chosen export and mode, so the mode must be decoded first.
    // Selector 0 takes it, while the other cases mix in fixed and arbitrary lengths.
    const int32_t natural = op.dongle && op.mode == 0 ? 128 : 144;
    switch (in.u8() % 8) {
    case 0: op.length = natural; break;
    case 1: op.length = 144; break;
    case 2: op.length = 128; break;
    case 3: op.length = static_cast<int32_t>(in.u32()); break;
    case 4: op.length = 0; break;
    case 5: op.length = -1; break;
    case 6: op.length = 143; break;
    default: op.length = 145; break;
    }
    op.open_arg = in.u32();
    op.pc = static_cast<PcKind>(in.u8() % 8);
    op.pc_a = in.u8();
    op.pc_b = in.u8();
    op.stem = read_string(in, op.dongle ? Alphabet::Device : Alphabet::DiskStem);
    op.folder = read_string(in, op.dongle ? Alphabet::Device : Alphabet::DiskFolder);

    const uint8_t place = in.u8();
    // One byte packs several choices, read differently for each export. For the disk, 0x0D means
    // folder state 1 (Folder), no trailing separator as bit 2 is set, and output state 1
    // (OldFile).
    if (!op.dongle) {
        op.folder_state = static_cast<FolderState>(place & 0x03);
        op.trailing_separator = (place & 0x04) == 0;
        op.output_state = static_cast<OutputState>((place >> 3) & 0x03);
        // Keeps the last component of "s/X" from being empty.
        if (op.folder.empty()) op.folder = "o";
    } else {
        constexpr const char *kPrefixes[] = {"0:\\request\\", "0:\\response\\", "0:\\",
                                             "0:\\request",   "",               "0:/request/"};
        // Three bits over six prefixes: 6 and 7 wrap to the first two, which therefore come up
        // twice as often.
        op.folder = kPrefixes[(place & 0x07) % 6] + op.folder;
        DeviceSetup &dev = op.device;
        dev.root_exists = (place & 0x08) != 0;
        // Two bits hold four values but EntryState has three, so 3 wraps to Missing.
        dev.request = static_cast<EntryState>(((place >> 4) & 0x03) % 3);
        dev.response = static_cast<EntryState>(((place >> 6) & 0x03) % 3);
        const uint8_t device_flags = in.u8();
        dev.old_file = (device_flags & 0x01) != 0;
        // Seven bits, one for each entry of kFaultWords.
        dev.faults = static_cast<uint8_t>(in.u8() & 0x7F);
        dev.withheld = in.u16();
        const uint8_t module = in.u8();
        // Two of sixteen remainders break the module load, leaving most inputs to get as far as
        // the simulator.
        dev.module = module % 16 == 14   ? ModuleChoice::LoadFails
                     : module % 16 == 15 ? ModuleChoice::NoEntryPoint
                                         : ModuleChoice::Simulator;
        dev.size = pick(in.u8(), {std::nullopt, 0u, 128u, 140u, 144u, 0xFFFFFFFFu, 127u,
                                  0x80000000u});
        dev.error = pick(in.u8(), {std::nullopt, 0u, 5u, 112u, 0xFFFFFFFFu, 0x80000000u,
                                   0x7FFFFFFFu, 1167u});
        // Three of the eight entries leave the handle unforced.
        dev.handle = pick(in.u8(), {std::nullopt, std::nullopt, std::nullopt, 0u, 1u,
                                    0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu});
        dev.device = pick(in.u8(), {std::nullopt, 0u, 0xDEADBEEFu, 0xFFFFFFFFu});
    }
    // Read last, after nine further bytes in the dongle case, so a short input leaves the record's
    // tail zero rather than disturbing the choices above.
    for (uint8_t &byte : op.record) byte = in.u8();
    return op;
}

// Needs four readable bytes. Each is padded to two digits, so 0a 01 00 ff becomes "0a0100ff".
std::string hex_tag(const uint8_t *tag) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3]);
    return text;
}

// Enum states other than the PC file kind appear as their numeric values, to be looked up in the
// declarations.
std::string describe(const Operation &op) {
    std::string text = op.dongle ? "write_file_to_dongle" : "write_file_to_disk";
    text += "\n  name " + (op.null_name ? std::string("null") : quoted(op.stem));
    text += "\n  folder " + (op.null_folder ? std::string("null") : quoted(op.folder));
    text += "\n  buffer " + std::string(op.null_buffer ? "null" : "given") + ", length " +
            std::to_string(op.length) + ", mode " + std::to_string(op.mode) + ", open_arg " +
            std::to_string(op.open_arg);
    text += "\n  pc file " + std::string(op.null_pc_path ? "null path" : name_of(op.pc)) +
            " (" + std::to_string(op.pc_a) + ", " + std::to_string(op.pc_b) + ")";
    text += "\n  record tag " + hex_tag(op.record.data());
    if (!op.dongle) {
        text += "\n  folder state " + std::to_string(static_cast<int>(op.folder_state)) +
                ", trailing separator " + (op.trailing_separator ? "yes" : "no") +
                ", output state " + std::to_string(static_cast<int>(op.output_state));
    } else {
        const DeviceSetup &dev = op.device;
        text += "\n  device disk: root " + std::string(dev.root_exists ? "yes" : "no") +
                ", request " + std::to_string(static_cast<int>(dev.request)) + ", response " +
                std::to_string(static_cast<int>(dev.response)) + ", old file " +
                (dev.old_file ? "yes" : "no");
        text += "\n  module " + std::to_string(static_cast<int>(dev.module)) + ", fault bits " +
                std::to_string(dev.faults) + ", withheld bits " + std::to_string(dev.withheld) +
                ", size " + optional_text(dev.size) + ", error " + optional_text(dev.error) +
                ", handle " + optional_text(dev.handle) + ", device " + optional_text(dev.device);
    }
    // When both log folder flags are set, only the blocking file is reported.
    text += op.log_folder_blocked  ? "\n  a plain file stands in the log folder's place"
            : op.remove_log_folder ? "\n  log folder removed first"
                                   : "";
    return text;
}

}  // namespace kfuzz
