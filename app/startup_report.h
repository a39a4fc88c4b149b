// What the window road's start-up decided, for the process tests (see app/main.cpp): the
// file it writes "key value" lines into. Empty in the shipped program, where nothing reads
// or changes it; the program's test build (kalvex_for_test) links
// app/startup_report_for_test.cpp, which sets it before main runs.
#pragma once

#include <string>

// The report file; empty: no report, and start-up behaves as for a user.
std::string& StartupReportFile();
