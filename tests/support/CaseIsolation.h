#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vellumark::test {

// Starts every test case from a clean state, whatever ran before it in the
// same process: a fresh home (TestEnvironment::beginCase), the environment
// variables as they were before the case, no window left open by an earlier
// case, and the process-wide instances (library store, model manager,
// downloader, error reporter, settings store, ...) forgotten, so that the
// next case makes them anew against its own home. Requests that the loopback
// trap refused fail the case that made them.
class CaseIsolation : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    std::map<std::string, std::string> m_environment;
};

} // namespace vellumark::test
