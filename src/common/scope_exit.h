// Runs a clean-up step when the enclosing scope ends, on every exit path.
#pragma once

#include <utility>

namespace kelmora {

template <typename Step>
class ScopeExit {
public:
    explicit ScopeExit(Step step) : step_(std::move(step)) {}
    ~ScopeExit() { step_(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    Step step_;
};

}  // namespace kelmora
