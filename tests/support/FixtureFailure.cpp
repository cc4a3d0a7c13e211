/*
 * A failure gathers streamed text and, on destruction, passes it to the installed handler, else to
 * standard error.
 */
#include "support/FixtureFailure.h"

#include <cstdio>
#include <mutex>

namespace quillar::test {

namespace {

std::mutex g_mutex;
std::function<void(const std::string&)> g_handler;

} // namespace

FixtureFailure::~FixtureFailure()
{
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(g_mutex);
        // The handler runs after the lock is released, so it may itself install a new handler.
        handler = g_handler;
    }
    const std::string text = m_text.str();
    if (handler)
        handler(text);
    else
        std::fprintf(stderr, "fixture: %s\n", text.c_str());
}

void setFixtureFailureHandler(std::function<void(const std::string& text)> handler)
{
    std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
}

} // namespace quillar::test
