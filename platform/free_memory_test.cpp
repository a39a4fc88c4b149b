#include "platform/free_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/temp_dir.h"

namespace {

constexpr long long kMB = 1 << 20;

// A system as /proc and the control groups show it: file (under the root) -> content.
using Files = std::map<std::string, std::string>;

const char kMeminfo[] = "MemTotal:       16000000 kB\nMemAvailable:    8000000 kB\n";
const char kV2Mount[] = "41 31 0:38 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n";

std::string Stat(long long active, long long inactive, bool v1) {
  const std::string prefix = v1 ? "total_" : "";
  return "anon 5\n" + prefix + "active_file " + std::to_string(active) + "\n" + prefix +
         "inactive_file " + std::to_string(inactive) + "\n";
}

// The free memory is the system's available memory, lowered by each memory group of the
// process and each group above it: limit less use, its page cache counted free; a group
// without a limit, or one whose files are not there, lowers nothing.
TEST(FreeMemoryTest, TheTightestOfTheSystemAndTheProcesssGroupsCounts) {
  const long long system = 8000000LL * 1024;
  const struct {
    const char* what;
    Files files;
    long long free;
  } cases[] = {
      {"no group", {{"/proc/meminfo", kMeminfo}, {"/proc/self/cgroup", "0::/\n"}}, system},
      {"v2 group with a limit, its parent without",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/work.slice/job\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/work.slice/memory.max", "max\n"},
        {"/sys/fs/cgroup/work.slice/memory.current", "999999999\n"},
        {"/sys/fs/cgroup/work.slice/job/memory.max", std::to_string(300 * kMB) + "\n"},
        {"/sys/fs/cgroup/work.slice/job/memory.current", std::to_string(100 * kMB) + "\n"},
        {"/sys/fs/cgroup/work.slice/job/memory.stat", Stat(20 * kMB, 30 * kMB, false)}},
       250 * kMB},
      {"v2 parent tighter than its group",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/a/b\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/a/memory.max", std::to_string(400 * kMB)},
        {"/sys/fs/cgroup/a/memory.current", std::to_string(350 * kMB)},
        {"/sys/fs/cgroup/a/b/memory.max", std::to_string(1024 * kMB)},
        {"/sys/fs/cgroup/a/b/memory.current", std::to_string(100 * kMB)}},
       50 * kMB},
      {"v1 memory group, mounted at its container's group",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "4:memory:/box/x/sub\n3:cpu:/box/x\n0::/\n"},
        {"/proc/self/mountinfo",
         "32 31 0:29 /box/x /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
         "35 31 0:32 /box/x /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
        {"/sys/fs/cgroup/memory/sub/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/sub/memory.usage_in_bytes", "1000\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", std::to_string(500 * kMB)},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(480 * kMB)},
        {"/sys/fs/cgroup/memory/memory.stat", Stat(60 * kMB, 40 * kMB, true)}},
       120 * kMB},
      {"a group over its limit",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/full\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/full/memory.max", std::to_string(100 * kMB)},
        {"/sys/fs/cgroup/full/memory.current", std::to_string(120 * kMB)}},
       0},
      {"nothing told", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TempDir root;
    for (const auto& [name, content] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(root.path() + name).parent_path());
      kxtest::WriteFile(root.path() + name, content);
    }
    EXPECT_EQ(platform::FreeMemoryUnder(root.path()), c.free);
  }
}

// This system tells it: some memory is free, no more than it has.
TEST(FreeMemoryTest, ThisSystemTellsIt) {
  const long long free = platform::FreeMemory();
  EXPECT_GT(free, 0);
}

}  // namespace

namespace {

// A piece of work that needs about its own size is let through where the free memory is
// 1.1 or 1.5 times that size, small or large; what is kept for the rest of the program is
// a sixteenth of the free memory, never more than kMostKeptForProgram, and nothing is
// spared of memory that is all but gone.
TEST(FreeMemoryTest, WhatCanBeSparedLeavesTheProgramAShare) {
  const struct {
    const char* what;
    long long needed, free;
    bool fits;
  } cases[] = {
      {"3 MB, 1.1 times free", 3000000, 3300000, true},
      {"3 MB, 1.5 times free", 3000000, 4500000, true},
      {"287 MB, 1.1 times free", 287 * kMB, 316 * kMB, true},
      {"287 MB, 1.5 times free", 287 * kMB, 431 * kMB, true},
      {"287 MB, between three quarters of the free memory and all of it", 287 * kMB, 343 * kMB,
       true},
      {"4 GB, 1.1 times free", 4096 * kMB, 4506 * kMB, true},
      {"287 MB, as much free", 287 * kMB, 287 * kMB, false},
      {"287 MB, 1.05 times free", 287 * kMB, 301 * kMB, false},
      {"3 MB, 2 MB free", 3000000, 2 * kMB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long long spare = platform::MemoryToSpare(c.free);
    EXPECT_EQ(c.needed <= spare, c.fits) << spare;
    EXPECT_EQ(c.free - spare, std::min(c.free / 16, platform::kMostKeptForProgram));
  }
  EXPECT_EQ(platform::MemoryToSpare(64ll << 30), (64ll << 30) - platform::kMostKeptForProgram);
  EXPECT_EQ(platform::MemoryToSpare(0), 0);
  EXPECT_EQ(platform::MemoryToSpare(-1), 0);
}

}  // namespace
