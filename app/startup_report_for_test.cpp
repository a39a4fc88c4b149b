// Linked only into the program's test build (kalvex_for_test), never into kalvex: the
// process tests' view of the window road's start-up.
//
// KALVEX_STARTUP_REPORT=FILE: start-up writes what it decided into FILE ("key value"
// lines), closes the usage window as soon as it shows, answers the boxes of opening a
// project with Cancel (reporting their first line) and leaves the event loop as soon as it
// runs. Unset or empty, nothing changes.
#include <optional>
#include <string>

#include "app/startup_report.h"
#include "platform/environment.h"

namespace {

// Set before main runs, so that start-up sees it from its first step.
[[maybe_unused]] const bool g_installed = [] {
  const std::optional<std::string> file = platform::GetEnvironmentVariable("KALVEX_STARTUP_REPORT");
  if (!file || file->empty()) return false;
  StartupReportFile() = *file;
  return true;
}();

}  // namespace
