// How much more memory this process may take before the system, or a memory limit set
// on it, takes it back: asked before a large piece of memory is held for a while (an
// earlier file kept aside while it is overwritten), so that the work can be refused with
// a reason instead of the process being ended by the out-of-memory killer.
#pragma once

#include <string>

namespace platform {

// Bytes free to this process: the system's available memory (MemAvailable), lowered to
// what each memory control group the process is in, and each group above it, still allows
// below its limit (cgroup v2 memory.max, v1 memory.limit_in_bytes), where page cache
// the group could drop counts as free. -1 when the system tells neither.
long long FreeMemory();

// FreeMemory with every file read under `root` (/proc/meminfo, /proc/self/cgroup,
// /proc/self/mountinfo and the groups' folders): for tests.
long long FreeMemoryUnder(const std::string& root);

// Of `free` bytes free, what one piece of work may hold for a while: all but a share kept
// for the rest of the program (its other threads, its next buffers), a sixteenth of what
// is free and at most kMostKeptForProgram. Never negative.
constexpr long long kMostKeptForProgram = 256ll << 20;
long long MemoryToSpare(long long free);

}  // namespace platform
