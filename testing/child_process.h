// Runs a piece of a test in a forked child, for what the test process itself must not
// suffer: a file-size limit that makes writes fail as on a full disk, a fatal signal.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace kxtest {

// The child's wait status; `run`'s result is the child's exit code. With a positive
// file_size_limit every write that would make a file longer fails (EFBIG) instead of
// stopping the child.
inline int RunInChild(const std::function<int()>& run, rlim_t file_size_limit = 0) {
  const pid_t child = ::fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    if (file_size_limit > 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {file_size_limit, file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::_exit(run());
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return status;
}

// In a child: lowers the descriptor limit to the lowest free descriptor, so that no
// further descriptor can be had (a process at its limit of open files).
inline void UseUpDescriptors() {
  const int next = ::dup(0);
  if (next < 0) return;
  ::close(next);
  struct rlimit limit;
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = rlim_t(next);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace kxtest
