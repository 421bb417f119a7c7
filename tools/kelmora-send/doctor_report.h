// doctor's report: one line per finding with its verdict and, where there
// is one, the fix; headings between the parts; the totals.
#pragma once

#include <iosfwd>
#include <string>

#include "doctor.h"

namespace kelmora::send::doctor {

// A check's verdict; a note says what was not checked, and counts as none.
enum class Level { Ok, Note, Warning, Fault };

// Writes the checks, one line each, and counts the verdicts.
class Report {
public:
    explicit Report(std::ostream &out) : out_(out) {}

    // A heading is written once for a run of checks under it.
    void heading(const std::string &text);
    void check(Level level, const std::string &subject, const std::string &finding,
               const std::string &fix = {});
    void note(const std::string &text);
    std::ostream &stream() { return out_; }
    const DoctorTotals &totals() const { return totals_; }

private:
    std::ostream &out_;
    std::string last_heading_;
    DoctorTotals totals_;
};

}  // namespace kelmora::send::doctor
