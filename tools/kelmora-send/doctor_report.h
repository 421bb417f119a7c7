// doctor's report: one line per finding with its verdict and, where there
// is one, the fix; headings between the parts; the totals.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "doctor.h"

namespace kelmora::send::doctor {

// A check's verdict; a note says what was not checked, and counts as none.
enum class Level { Ok, Note, Warning, Fault };

// What a check was doing when its child process ended before its end: the
// subject of the verdict, the code it ran, and whether that ran in the
// 64-bit DLL's helper (else in the host itself).
struct Doing {
    std::string subject;
    std::string what;
    bool in_helper = false;
};

// Writes the checks, one line each, and counts the verdicts. A child's
// report (`wire`) writes records instead, one a line, each flushed, which
// the parent replays: its lines, and what it was doing as it went.
class Report {
public:
    explicit Report(std::ostream &out, bool wire = false) : out_(out), wire_(wire) {}

    // A heading is written once for a run of checks under it.
    void heading(const std::string &text);
    void check(Level level, const std::string &subject, const std::string &finding,
               const std::string &fix = {});
    void note(const std::string &text);
    // Said before code of the device module runs (a child's record only).
    void doing(const Doing &doing);
    // A child's last record: it came to its end.
    void end();
    // Writes the lines of a child's records; false when they stop before
    // its end, `last` then what it was doing.
    bool replay(const std::string &records, Doing &last);
    std::ostream &stream() { return out_; }
    const DoctorTotals &totals() const { return totals_; }

private:
    void record(const std::string &kind, const std::vector<std::string> &fields);

    std::ostream &out_;
    bool wire_;
    std::string last_heading_;
    DoctorTotals totals_;
};

}  // namespace kelmora::send::doctor
