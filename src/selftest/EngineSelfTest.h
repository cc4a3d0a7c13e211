#pragma once

#include "selftest/SelfTest.h"

namespace quillar::SelfTest {

// The engine and policy test: builds a small tree in a fresh private temporary folder, scans,
// deletes and cancels through the real cleaner with the real never-touch setting, checks the helper
// policy against fixed cases, prints one "PASS <name>" or "FAIL <name>" line per check (24 in all)
// and the verdict. True when every check passed. Blocking.
bool testEngine(const Printer& print);

} // namespace quillar::SelfTest
