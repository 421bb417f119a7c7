// Writes, or checks, every text that is made from the library's failure
// table (src/diag/failures.h), its list of device operations
// (src/device/vedorur.h) or from the shared documentation fragments
// (docs/shared/), so that none of them is kept by hand:
//   - the result codes in include/kelmora_vedorur.h,
//   - docs/shared/result-codes.md and result-codes.txt (the code tables),
//   - docs/shared/missing-operations.md (what a write does without each
//     table and operation of the device module),
//   - the codes in the C#, Python and Pascal bindings,
//   - the shared sections of docs/manual.md, each a copy of its fragment.
// Generated parts of a file stand between a "BEGIN generated" and an
// "END generated" line; the rest of the file is left alone. It also renders
// the packages' README.txt at build time, from a template and the fragments
// turned into plain text.
//
//   kelmora_generate SOURCE_DIR --check              exit 1 and name each file that differs
//   kelmora_generate SOURCE_DIR --write              bring them up to date
//   kelmora_generate SOURCE_DIR --readme-txt FILE [TEMPLATE]
//                                                    write README.txt to FILE from TEMPLATE
//                                                    (default: the zip's,
//                                                    packaging/windows/README.in.txt)
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "device/vedorur.h"
#include "diag/failures.h"

namespace {

using kelmora::kDiskExport;
using kelmora::kDongleExport;
using kelmora::kFailureSites;
using kelmora::kUnloggedFailures;

// One result code of one export, in the order a call meets them.
struct Code {
    // The pointers are borrowed from the failure tables and string literals, so a Code must not
    // outlive the strings it was built from.
    const char *function;
    int32_t code;
    const char *name;
    const char *cause;
    int32_t site;         // 0: not logged
    const char *message;  // nullptr: not logged
    const char *value;
    kelmora::Modes modes;  // the dongle modes it can happen in
};

std::vector<Code> codes_of(const char *function) {
    std::vector<Code> codes;
    codes.push_back({function, 0, "OK", "success", 0, nullptr, nullptr, kelmora::Modes::Any});
    for (const auto &row : kFailureSites) {
        if (std::string(row.function) != function) continue;
        codes.push_back({row.function, row.code, row.name, row.cause, row.site, row.message,
                         row.value, row.modes});
        for (const auto &unlogged : kUnloggedFailures)
            if (unlogged.after == row.failure)
                codes.push_back({unlogged.function, unlogged.code, unlogged.name,
                                 unlogged.cause, 0, nullptr, nullptr, kelmora::Modes::Any});
    }
    return codes;
}

// Sets the order of the exports in each generated text; swapping the two would make the generated
// files differ.
const char *const kExports[] = {kDiskExport, kDongleExport};

// "DISK" or "DONGLE", the export's part of a constant's name.
std::string export_tag(const char *function) {
    // Compares the text, since comparing two const char pointers would compare addresses. A name
    // other than the disk export's counts as the dongle's.
    return std::string(function) == kDiskExport ? "DISK" : "DONGLE";
}

// OPEN_PC_FILE -> OpenPcFile
std::string pascal_case(const std::string &name) {
    // The first letter of a word is copied as it stands, so the input must already be in upper
    // case; an underscore is dropped and makes the next letter such a first one.
    std::string out;
    bool upper = true;
    for (char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        out += upper ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        upper = false;
    }
    return out;
}

// The search resumes after the inserted text, so a replacement that contains `from`, such as "|"
// becoming "\|", is not found again without end. `from` must not be empty, as an empty string
// would match at each position.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Words of `text` in lines of at most `width` characters, each line after
// the first starting with `indent`.
std::string wrap(const std::string &text, size_t width, const std::string &indent) {
    // Reading word by word turns each run of blanks or newlines into one space. `width` does not
    // count the indent, and the result has no closing newline, so callers add their own.
    std::istringstream words(text);
    std::string word, out, line;
    while (words >> word) {
        // The 1 is the joining space: at width 10, "site 12" (7) and "failed" (6) would make 14,
        // so "failed" starts a new line. A word longer than the width gets a line to itself and is
        // not cut.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n" + indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

// Doubles or escapes just the quote character: it's becomes 'it''s' for Pascal, and a double quote
// gets a backslash for C# and Python. Backslashes and newlines pass through, so the causes must do
// without them.
std::string quoted(const std::string &text, char quote, const std::string &escaped_quote) {
    std::string inner = replace_all(text, std::string(1, quote), escaped_quote);
    return quote + inner + quote;
}

// ---- the generated texts ------------------------------------------------------

std::string c_codes() {
    std::string out =
        "/* Result codes. 0 is success; a failure is a negative code, with a\n"
        " * meaning of its own in each export. Where one value has several meanings\n"
        " * in an export, each has a name; the failure log's line tells them apart\n"
        " * (two of them are not logged). */\n";
    for (const char *function : kExports) {
        std::string tag = export_tag(function);
        std::string lower = tag;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The tag in lower case names the enum, kelmora_disk_result for example, while the
        // upper-case form starts the constants, as in KELMORA_DISK_OK.
        out += "\n/* Results of " + std::string(function) + "(). */\nenum kelmora_" + lower +
               "_result {\n";
        std::vector<Code> codes = codes_of(function);
        for (size_t i = 0; i < codes.size(); ++i) {
            const Code &code = codes[i];
            // Success also has no message, so the test for code 0 keeps "(not logged)" off its
            // comment.
            out += "    /* " + std::string(code.cause) +
                   (code.site ? " (log site " + std::to_string(code.site) + ")" : "") +
                   (code.code != 0 && !code.message ? " (not logged)" : "") + " */\n";
            // The last enumerator gets no comma, which older C dialects reject there.
            out += "    KELMORA_" + tag + "_" + code.name + " = " + std::to_string(code.code) +
                   (i + 1 < codes.size() ? ",\n" : "\n");
        }
        out += "};\n";
    }
    return out;
}

// A bare "|" would end the table cell early; table_cells and strip_inline undo the escape when the
// table is turned into plain text.
std::string md_cell(const std::string &text) { return replace_all(text, "|", "\\|"); }

// What a dongle write does without an operation or a table of the device
// module: the IfMissing column of the library's list (src/device/vedorur.h).
std::string without_it(const vedorur::IfMissing &row) {
    using vedorur::Missing;
    auto failure = [](kelmora::Failure f) {
        const kelmora::FailureSite &site = kelmora::failure_site(f);
        return std::to_string(site.code) + ", logged at site " + std::to_string(site.site) +
               " (\"" + site.message + "\")";
    };
    switch (row.missing) {
    case Missing::Fails:
        if (!row.next) return "fails: " + failure(row.failure);
        return "fails: " + failure(row.failure) + "; " + row.words + ", so " +
               failure(*row.next) + " follows, and the host gets " +
               std::to_string(kelmora::failure_site(*row.next).code);
    case Missing::FailsUnlogged: {
        const kelmora::UnloggedFailure &unlogged = kelmora::unlogged_failure(row.unlogged);
        return "returns " + std::to_string(unlogged.code) + " with no log line (`KELMORA_DONGLE_" +
               unlogged.name + "`)";
    }
    case Missing::Skipped:
        return std::string("goes on without it: ") + row.words +
               (row.next ? " with " + failure(*row.next) : std::string());
    case Missing::LogsZero:
        return "goes on; the device's error values it logs are 0";
    case Missing::NoSuchPath:
        return std::string("goes on as if every path it asks about were absent (\"no such "
                           "path\"): ") +
               row.words;
    }
    return {};
}

std::string md_missing_operations() {
    std::string out = "| the device module lacks | a dongle write |\n|---|---|\n";
    for (const vedorur::TableInfo &table : vedorur::kTables)
        out += "| table " + std::to_string(table.table) + " (" + table.name + ") | " +
               md_cell(without_it(table.if_missing)) + " |\n";
    for (const vedorur::OperationInfo &operation : vedorur::kOperations)
        out += "| `" + std::string(operation.name) + "` (slot " +
               std::to_string(operation.table) + "." + std::to_string(operation.slot) + ") | " +
               md_cell(without_it(operation.if_missing)) + " |\n";
    return out;
}

std::string md_codes() {
    std::string out =
        "| export | code | constant | site | message in the log | cause | logged value |\n"
        "|---|---|---|---|---|---|---|\n";
    for (const char *function : kExports) {
        bool first = true;
        for (const Code &code : codes_of(function)) {
            // Success is not a failure and is left out of this table, though the other texts list
            // it. The export's name then stands on its first failure row and the later rows have
            // an empty first cell.
            if (code.code == 0) continue;
            out += "| " + (first ? "`" + std::string(function) + "`" : std::string()) + " | " +
                   std::to_string(code.code) + " | `KELMORA_" + export_tag(function) + "_" +
                   code.name + "` | " + (code.site ? std::to_string(code.site) : "—") + " | " +
                   (code.message ? md_cell(code.message) : "not logged") + " | " +
                   md_cell(code.cause) + " | " + (code.value ? md_cell(code.value) : "—") +
                   " |\n";
            first = false;
        }
    }
    return out;
}

std::string text_codes() {
    std::string out;
    for (const char *function : kExports) {
        out += std::string(out.empty() ? "" : "\n") + function + "()\n";
        for (const Code &code : codes_of(function)) {
            std::string number = std::to_string(code.code);
            // Right-aligns the code in five columns, so "-12" gets two leading spaces. A code of
            // more than five characters would make the unsigned subtraction wrap round.
            std::string head = std::string(5 - number.size(), ' ') + number + "  KELMORA_" +
                               export_tag(function) + "_" + code.name;
            out += head + "\n";
            // Seven is the five columns of the number plus the two spaces after it, so the wrapped
            // text starts under the constant's name.
            const std::string indent(7, ' ');
            out += indent + wrap(code.cause, 70, indent) + "\n";
            if (code.message)
                out += indent +
                       wrap("Log line: site " + std::to_string(code.site) + ", \"" +
                                code.message + "\"; value: " + code.value + ".",
                            70, indent) +
                       "\n";
            else if (code.code != 0)
                out += indent + "No log line.\n";
        }
    }
    return out;
}

// ---- the bindings ---------------------------------------------------------------

// "A", "A and B", "A, B and C"
std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

// Where one export gives a value several names (the aliases of an enum),
// only one of them can stand as a label in a switch: the first, in the order
// a call meets them. The note beside codes[i] says which, and that
// `describe` tells the meanings apart; "" where the value has one name.
template <typename Spell>
std::string alias_note(const std::vector<Code> &codes, size_t i, Spell spell,
                       const std::string &describe) {
    // Collects the names that share the value of codes[i]. With two rows X and Y of value -3, X
    // gets "-3 is also Y; use this name as the label" and Y gets "Equals X; use X as the label".
    std::string first;
    std::vector<std::string> others;
    for (const Code &code : codes) {
        if (code.code != codes[i].code) continue;
        if (first.empty()) first = spell(code);
        // Rows are told apart by address, not by value, so the row does not list itself as its own
        // alias. That works because `codes` is one vector held by reference and not changed here.
        if (&code != &codes[i]) others.push_back(spell(code));
    }
    if (others.empty()) return "";
    const std::string value = std::to_string(codes[i].code);
    if (first == spell(codes[i]))
        return value + " is also " + joined(others) + "; use this name as the label for " +
               value + " (" + describe + " tells the meanings apart).";
    return "Equals " + first + "; use " + first + " as the label (" + describe +
           " tells the meanings apart).";
}

// A binding's names of the three kinds of Modes.
struct ModeNames {
    // These are written into the bindings as bare identifiers, not strings, so each must match a
    // name that the binding itself defines.
    const char *any, *only0, *other_than0;
};
constexpr ModeNames kPythonModes = {"ANY_MODE", "ONLY_MODE_0", "NOT_MODE_0"};
constexpr ModeNames kCsharpModes = {"Modes.Any", "Modes.Only0", "Modes.OtherThan0"};
constexpr ModeNames kPascalModes = {"kmAny", "kmOnly0", "kmOtherThan0"};

// Without a default label, a compiler can warn when Modes gains a value that this switch does not
// handle. Any leaves the switch and shares the final return.
const char *mode_name(kelmora::Modes modes, const ModeNames &names) {
    switch (modes) {
    case kelmora::Modes::Only0: return names.only0;
    case kelmora::Modes::OtherThan0: return names.other_than0;
    case kelmora::Modes::Any: break;
    }
    return names.any;
}

std::string xml_text(std::string text) {
    // The ampersand has to go first: done last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    text = replace_all(text, "&", "&amp;");
    text = replace_all(text, "<", "&lt;");
    return replace_all(text, ">", "&gt;");
}

std::string csharp_codes() {
    std::string out;
    for (const char *function : kExports) {
        // "DISK" becomes "DiskResult", the name of the enum.
        std::string type = pascal_case(export_tag(function)) + "Result";
        out += "    /// <summary>Results of " + std::string(function) + ".</summary>\n";
        out += "    public enum " + type + "\n    {\n";
        const std::vector<Code> codes = codes_of(function);
        for (size_t i = 0; i < codes.size(); ++i) {
            out += "        /// <summary>" + xml_text(codes[i].cause) + "</summary>\n";
            std::string note = alias_note(
                codes, i, [](const Code &code) { return pascal_case(code.name); }, "Describe");
            // Enum.ToString() gives any one of the names a value has.
            if (!note.empty()) note += " ToString() may give any of the names of this value.";
            // Escaping comes before wrapping, so the width counts the text as it will stand in the
            // file. The entities hold no spaces and so cannot be split, and the indent carries
            // "///" to keep each continued line inside the doc comment.
            if (!note.empty())
                out += "        /// <remarks>" + wrap(xml_text(note), 84, "        /// ") +
                       "</remarks>\n";
            out += "        " + pascal_case(codes[i].name) + " = " +
                   std::to_string(codes[i].code) + ",\n";
        }
        out += "    }\n\n";
    }
    // The class is partial, so the generated table can stand apart from other declarations of the
    // same class.
    out += "    public static partial class KelmoraVedorur\n    {\n";
    out += "        // Every code of each export: function, code, name, the modes it can\n"
           "        // happen in, meaning.\n";
    out += "        internal static readonly CodeRow[] Codes =\n        {\n";
    for (const char *function : kExports)
        for (const Code &code : codes_of(function))
            out += "            new CodeRow(\"" + std::string(function) + "\", " +
                   std::to_string(code.code) + ", \"" + pascal_case(code.name) + "\", " +
                   mode_name(code.modes, kCsharpModes) + ",\n                " +
                   quoted(code.cause, '"', "\\\"") + "),\n";
    out += "        };\n    }\n";
    return out;
}

std::string python_codes() {
    std::string out;
    for (const char *function : kExports) {
        const std::vector<Code> codes = codes_of(function);
        for (size_t i = 0; i < codes.size(); ++i) {
            // The spelling passed in is the full constant name, DISK_OK for example, so the note
            // can be searched for in the module as written. Python has no enum scope here to tell
            // the two exports apart, hence the prefix.
            std::string note = alias_note(
                codes, i,
                [function](const Code &code) { return export_tag(function) + "_" + code.name; },
                "describe()");
            // The indent repeats "# ", otherwise the second line of a wrapped note would be read
            // as code.
            if (!note.empty()) out += "# " + wrap(note, 95, "# ") + "\n";
            out += export_tag(function) + "_" + codes[i].name + " = " +
                   std::to_string(codes[i].code) + "\n";
        }
    }
    out += "\n# Every code of each export: function, code, name, meaning, and the modes\n"
           "# it can happen in.\nCODES = (\n";
    // The arguments follow the order function, code, name, meaning, modes; the C# and Pascal rows
    // put the modes before the meaning. Changing the order here means changing Code in the module
    // too.
    for (const char *function : kExports)
        for (const Code &code : codes_of(function))
            out += "    Code(\"" + std::string(function) + "\", " + std::to_string(code.code) +
                   ", \"" + export_tag(function) + "_" + code.name + "\",\n         " +
                   quoted(code.cause, '"', "\\\"") + ",\n         " + mode_name(code.modes, kPythonModes) +
                   "),\n";
    out += ")\n";
    return out;
}

std::string pascal_codes() {
    std::string out = "const\n";
    // Counted while the constants are written, because the array's bounds have to be stated before
    // its rows: 12 codes give array[0..11].
    size_t count = 0;
    for (const char *function : kExports) {
        const std::vector<Code> codes = codes_of(function);
        for (size_t i = 0; i < codes.size(); ++i) {
            out += "  // " + std::string(codes[i].cause) + "\n";
            std::string note = alias_note(
                codes, i,
                [function](const Code &code) {
                    return "KELMORA_" + export_tag(function) + "_" + code.name;
                },
                "KelmoraDescribe");
            if (!note.empty()) out += "  // " + wrap(note, 92, "  // ") + "\n";
            out += "  KELMORA_" + export_tag(function) + "_" + codes[i].name + " = " +
                   std::to_string(codes[i].code) + ";\n";
            ++count;
        }
    }
    out += "\n  // Every code of each export: function, code, name, the modes it can\n"
           "  // happen in, meaning.\n";
    out += "  KelmoraCodes: array[0.." + std::to_string(count - 1) + "] of TKelmoraCode = (\n";
    size_t i = 0;
    for (const char *function : kExports)
        for (const Code &code : codes_of(function)) {
            // Walks the same rows as the counting loop above, so `i` reaches `count` exactly at
            // the last row, the one that must not be followed by a comma.
            out += "    (FunctionName: '" + std::string(function) +
                   "'; Code: " + std::to_string(code.code) + "; Name: 'KELMORA_" +
                   export_tag(function) + "_" + code.name + "';\n     Modes: " +
                   mode_name(code.modes, kPascalModes) + "; Meaning: " + quoted(code.cause, '\'', "''") +
                   ")" + (++i < count ? ",\n" : "\n");
        }
    out += "  );\n";
    return out;
}

// ---- markdown fragments as plain text -------------------------------------------

std::string strip_inline(std::string line) {
    // Backticks and bold marks go before the links are handled, so marks inside a link's text
    // vanish as well. The escaped pipe becomes a plain one here, after table_cells has used it to
    // find the cell borders.
    line = replace_all(line, "`", "");
    line = replace_all(line, "**", "");
    line = replace_all(line, "\\|", "|");
    // [text](target) -> text
    for (size_t open; (open = line.find('[')) != std::string::npos;) {
        size_t close = line.find("](", open);
        size_t end = close == std::string::npos ? close : line.find(')', close);
        // An incomplete link is left as it stands. The loop has to stop here, as the next search
        // would find the same bracket again.
        if (end == std::string::npos) break;
        // For "see [a](b)." the positions are open 4, close 6 and end 9, which gives "see a.".
        // Each pass removes an opening bracket, so the loop comes to an end.
        line = line.substr(0, open) + line.substr(open + 1, close - open - 1) +
               line.substr(end + 1);
    }
    return line;
}

std::vector<std::string> table_cells(const std::string &row) {
    std::vector<std::string> cells;
    std::string cell;
    // Starts at 1 to skip the row's leading pipe. A cell is stored when its closing pipe is met,
    // so text after the last pipe is dropped and a row needs that pipe to keep its last cell.
    for (size_t i = 1; i < row.size(); ++i) {
        // An escaped pipe belongs to the cell. It stays escaped until strip_inline, so "| a \| b |
        // c |" gives the two cells "a | b" and "c".
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += "\\|";
            ++i;
        } else if (row[i] == '|') {
            // Trims the padding spaces; a cell of nothing but spaces has no such position and
            // becomes an empty string.
            size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
            cells.push_back(b == std::string::npos ? "" : strip_inline(cell.substr(b, e - b + 1)));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

// A table in columns when it fits in 78 characters, else one block per row:
// the first cell as its title, the others as "heading: text".
std::string text_table(const std::vector<std::string> &rows) {
    // Row 1 is skipped, being the line of dashes under the heading. The rows must include the
    // heading, since its cells fix the number of columns; surplus cells in later rows are ignored
    // and missing ones count as empty.
    std::vector<std::vector<std::string>> cells;
    for (size_t i = 0; i < rows.size(); ++i)
        if (i != 1) cells.push_back(table_cells(rows[i]));
    size_t columns = cells[0].size();
    std::vector<size_t> widths(columns, 0);
    for (const auto &row : cells)
        for (size_t c = 0; c < columns && c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    // Two for the left margin, then each column with a gap of two: widths 6 and 10 give 2 + 8 + 12
    // = 22. The last column's gap is counted although it is not printed, so the test is strict by
    // two.
    size_t total = 2;
    for (size_t w : widths) total += w + 2;
    std::string out;
    if (total <= 78) {
        for (size_t r = 0; r < cells.size(); ++r) {
            std::string line = "  ";
            for (size_t c = 0; c < columns; ++c) {
                std::string cell = c < cells[r].size() ? cells[r][c] : "";
                // The subtraction cannot wrap, because widths[c] is the largest size found in that
                // column.
                line += cell + (c + 1 < columns ? std::string(widths[c] - cell.size() + 2, ' ') : "");
            }
            // Cuts trailing blanks left by empty last cells. For a blank line the search gives
            // npos, and adding 1 makes the length 0.
            out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
            if (r == 0) {
                std::string rule = "  ";
                for (size_t c = 0; c < columns; ++c)
                    rule += std::string(widths[c], '-') + (c + 1 < columns ? "  " : "");
                out += rule + "\n";
            }
        }
        return out;
    }
    for (size_t r = 1; r < cells.size(); ++r) {
        // A row with an empty first cell is titled with the first column's heading instead.
        std::string title = cells[r][0].empty() ? cells[0][0] : cells[r][0];
        out += std::string(r > 1 ? "\n" : "") + "  " + title + "\n";
        for (size_t c = 1; c < columns && c < cells[r].size(); ++c)
            out += "      " + wrap(cells[0][c] + ": " + cells[r][c], 72, "        ") + "\n";
    }
    return out;
}

std::string fragment_as_text(const std::string &markdown) {
    std::istringstream in(markdown);
    std::string line, out;
    std::vector<std::string> table;
    bool code = false;
    // The loop tests the read inside its body, not in its condition, so there is one more pass
    // after the last line. That pass writes out a table that ends the fragment.
    while (true) {
        bool more = static_cast<bool>(std::getline(in, line));
        // A table is held back until a line that is not part of it arrives, since its column
        // widths depend on all its rows.
        if (!table.empty() && (!more || line.empty() || line[0] != '|')) {
            out += text_table(table);
            table.clear();
        }
        if (!more) break;
        // The fence line itself is dropped and just switches the state. Between fences, lines are
        // indented and otherwise kept, so a leading pipe there does not start a table and
        // backticks survive.
        if (line.rfind("```", 0) == 0) {
            code = !code;
            continue;
        }
        if (code) {
            out += (line.empty() ? "" : "    " + line) + "\n";
        } else if (!line.empty() && line[0] == '|') {
            table.push_back(line);
        } else {
            out += strip_inline(line) + "\n";
        }
    }
    return out;
}

// ---- files --------------------------------------------------------------------

std::string source_dir;
// main sets `writing` from the mode before the first settle(); `stale` counts the files that
// differ and decides the exit status of --check.
bool writing = false;
int stale = 0;

// Binary mode keeps line endings as they are, so settle() compares exact bytes. On failure `text`
// is left untouched.
bool read_file(const std::string &path, std::string &text) {
    std::ifstream in(source_dir + "/" + path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

std::string must_read(const std::string &path) {
    std::string text;
    if (!read_file(path, text)) {
        std::cerr << "kelmora_generate: cannot read " << path << "\n";
        // Status 2 means the run could not be done, as opposed to 1 for files that are out of
        // date.
        std::exit(2);
    }
    return text;
}

// A missing file counts as different. One that already matches is not rewritten, so its
// modification time stays and builds that depend on it are not set off.
void settle(const std::string &path, const std::string &wanted) {
    std::string current;
    bool exists = read_file(path, current);
    if (exists && current == wanted) return;
    if (writing) {
        std::ofstream(source_dir + "/" + path, std::ios::binary) << wanted;
        std::cout << "wrote " << path << "\n";
    } else {
        std::cout << path << " is not up to date (run the update-generated target)\n";
        ++stale;
    }
}

// Replaces what stands between the line holding "BEGIN generated" and the
// line holding "END generated" (the n-th such pair) by `body`.
std::string with_block(const std::string &path, const std::string &text, const std::string &body,
                       int nth = 0) {
    // Pairs are counted from 0, each search starting past the END of the pair before it. A missing
    // BEGIN is passed on as npos, so one test covers either marker being absent.
    size_t from = 0;
    for (int i = 0;; ++i) {
        size_t begin = text.find("BEGIN generated", from);
        size_t end = begin == std::string::npos ? begin : text.find("END generated", begin);
        if (end == std::string::npos) {
            std::cerr << "kelmora_generate: " << path << " has no generated block " << nth
                      << "\n";
            std::exit(2);
        }
        // The body runs from the line after BEGIN to the start of the END line, so both marker
        // lines survive for the next run. `body` should end with a newline, or the END marker
        // would join its last line.
        size_t body_start = text.find('\n', begin) + 1;
        size_t body_end = text.rfind('\n', end) + 1;
        if (i == nth)
            return text.substr(0, body_start) + body + text.substr(body_end);
        from = end + 1;
    }
}

// Works on the first pair of markers and hands settle() the whole file, so the text outside the
// markers takes part in the comparison but comes back unchanged.
void block_file(const std::string &path, const std::string &body) {
    std::string text = must_read(path);
    settle(path, with_block(path, text, body));
}

const char kSharedPrefix[] = "docs/shared/";

// docs/manual.md: each "<!-- BEGIN generated: docs/shared/X.md ... -->"
// block holds the fragment X.md.
void manual_md() {
    const std::string path = "docs/manual.md";
    std::string text = must_read(path);
    // `from` and `nth` move in step: with_block counts pairs from the start of the text, while
    // this loop remembers its position. A fragment that itself held one of the marker phrases
    // would break that match.
    size_t from = 0;
    for (int nth = 0;; ++nth) {
        size_t begin = text.find("BEGIN generated", from);
        if (begin == std::string::npos) break;
        // The marker has to name its fragment; the path ends at the first space, colon or newline.
        size_t name_at = text.find(kSharedPrefix, begin);
        size_t name_end = text.find_first_of(" :\n", name_at);
        std::string fragment = text.substr(name_at, name_end - name_at);
        text = with_block(path, text, must_read(fragment), nth);
        // END is looked up again because the new body may have another length. `begin` is still
        // right, as the replacement changes only text after it.
        from = text.find("END generated", begin) + 1;
    }
    settle(path, text);
}

// A package's README.txt: its template (below the source folder) with each
// line "@shared X.md@" replaced by the fragment as plain text (or X.txt as
// it is).
std::string readme_txt(const std::string &template_path) {
    std::istringstream in(must_read(template_path));
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("@shared ", 0) == 0 && line.back() == '@') {
            std::string name = line.substr(8, line.size() - 9);
            std::string fragment = must_read(kSharedPrefix + name);
            out += name.size() > 4 && name.substr(name.size() - 4) == ".txt"
                       ? fragment
                       : fragment_as_text(fragment);
        } else {
            out += line + "\n";
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    if (!(argc == 3 && (mode == "--check" || mode == "--write")) &&
        !((argc == 4 || argc == 5) && mode == "--readme-txt")) {
        std::cerr << "usage: kelmora_generate SOURCE_DIR --check|--write|--readme-txt FILE "
                     "[TEMPLATE]\n";
        return 2;
    }
    source_dir = argv[1];
    if (mode == "--readme-txt") {
        std::ofstream out(argv[3], std::ios::binary);
        const std::string template_path = argc == 5 ? argv[4] : "packaging/windows/README.in.txt";
        if (!(out << readme_txt(template_path)) || !out.flush()) {
            std::cerr << "kelmora_generate: cannot write " << argv[3] << "\n";
            return 2;
        }
        return 0;
    }
    writing = mode == "--write";

    block_file("include/kelmora_vedorur.h", c_codes());
    settle("docs/shared/result-codes.md", md_codes());
    settle("docs/shared/result-codes.txt", text_codes());
    settle("docs/shared/missing-operations.md", md_missing_operations());
    block_file("bindings/csharp/KelmoraVedorur.cs", csharp_codes());
    block_file("bindings/python/kelmora_vedorur.py", python_codes());
    block_file("bindings/pascal/kelmora_vedorur.pas", pascal_codes());
    manual_md();
    return stale == 0 ? 0 : 1;
}
