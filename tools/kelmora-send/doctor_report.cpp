// doctor's report: its lines, and a child's records of them.
#include "doctor_report.h"

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kelmora::send::doctor {
namespace {

constexpr const char *kNames[] = {"ok      ", "note    ", "warning ", "fault   "};

// A record's field on one line: backslash, tab and line breaks escaped.
std::string escaped(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(unescaped(line.substr(start, tab - start)));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

}  // namespace

void Report::record(const std::string &kind, const std::vector<std::string> &fields) {
    out_ << kind;
    for (const std::string &field : fields) out_ << '\t' << escaped(field);
    // Each record reaches the parent before the next code runs.
    out_ << std::endl;
}

void Report::heading(const std::string &text) {
    if (wire_) return record("H", {text});
    if (text == last_heading_) return;
    last_heading_ = text;
    out_ << text << '\n';
}

void Report::check(Level level, const std::string &subject, const std::string &finding,
                   const std::string &fix) {
    if (level == Level::Warning) ++totals_.warnings;
    if (level == Level::Fault) ++totals_.faults;
    if (wire_) return record("C", {std::to_string(static_cast<int>(level)), subject, finding, fix});
    out_ << "  " << kNames[static_cast<int>(level)] << subject << ": " << finding;
    if (!fix.empty()) out_ << "; fix: " << fix;
    out_ << '\n';
}

void Report::note(const std::string &text) {
    if (wire_) return record("N", {text});
    out_ << "           " << text << '\n';
}

void Report::doing(const Doing &doing) {
    if (wire_) record("D", {doing.subject, doing.what, doing.in_helper ? "1" : "0"});
}

void Report::end() {
    if (wire_) record("E", {});
}

bool Report::replay(const std::string &records, Doing &last) {
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = fields_of(line);
        const std::string &kind = fields.front();
        if (kind == "E") return true;
        if (kind == "H" && fields.size() == 2) heading(fields[1]);
        if (kind == "N" && fields.size() == 2) note(fields[1]);
        if (kind == "D" && fields.size() == 4) last = {fields[1], fields[2], fields[3] == "1"};
        if (kind == "C" && fields.size() == 5 && fields[1].size() == 1 && fields[1][0] >= '0' &&
            fields[1][0] <= '3')
            check(static_cast<Level>(fields[1][0] - '0'), fields[2], fields[3], fields[4]);
    }
    return false;
}

}  // namespace kelmora::send::doctor
