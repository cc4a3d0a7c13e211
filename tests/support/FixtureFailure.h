#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace quillar::test {

// Reports a fixture the file system refused to build, so that a broken fixture never passes
// silently. The tests' main routes it to the running test as a failure; the benchmarks, which build
// the same fixtures without a test framework, see it on standard error. Use as a stream:
// FixtureFailure() << "cannot write " << path;
class FixtureFailure {
public:
    FixtureFailure() = default;
    ~FixtureFailure();
    FixtureFailure(const FixtureFailure&) = delete;
    FixtureFailure& operator=(const FixtureFailure&) = delete;

    template <typename T> FixtureFailure& operator<<(const T& value)
    {
        m_text << value;
        return *this;
    }

private:
    std::ostringstream m_text;
};

// Where fixture failures go from now on; an empty handler restores standard error.
void setFixtureFailureHandler(std::function<void(const std::string& text)> handler);

} // namespace quillar::test
