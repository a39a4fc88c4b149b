#include "optimise/staged_sweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/runtime/worker_pool.h"
#include "testing/pool_threads.h"

namespace {

// Records the sweep's order rules as they are kept or broken.
struct Log {
  Log(int stages, int pieces, int groups)
      : pieces(pieces),
        groups(groups),
        produced(static_cast<size_t>(stages) * pieces),
        done(static_cast<size_t>(stages)),
        consumed(static_cast<size_t>(stages) * groups),
        next_stage(static_cast<size_t>(groups)) {}
  void Produce(int s, int p) {
    produced[static_cast<size_t>(s) * pieces + p]++;
    done[static_cast<size_t>(s)]++;
  }
  void Consume(int s, int g) {
    if (done[static_cast<size_t>(s)].load() != pieces) early++;
    // Only one thread consumes a group, in stage order.
    if (next_stage[static_cast<size_t>(g)] != s) out_of_order++;
    next_stage[static_cast<size_t>(g)] = s + 1;
    consumed[static_cast<size_t>(s) * groups + g]++;
  }
  int pieces, groups;
  std::vector<std::atomic<int>> produced, done, consumed;
  std::vector<int> next_stage;
  std::atomic<int> early{0}, out_of_order{0};
};

void ExpectSwept(const Log& log) {
  for (const auto& n : log.produced) EXPECT_EQ(n.load(), 1);
  for (const auto& n : log.consumed) EXPECT_EQ(n.load(), 1);
  EXPECT_EQ(log.early.load(), 0) << "a stage consumed before all its pieces";
  EXPECT_EQ(log.out_of_order.load(), 0) << "a group saw its stages out of order";
}

// Every piece and every group of every stage runs once, a stage's groups after all its
// pieces and each group's stages in order, for lanes fewer than, equal to and more than
// the pieces and groups.
TEST(RunStagedSweepTest, RunsEveryUnitOnceInItsOrder) {
  struct Case {
    int stages, pieces, groups;
  };
  const Case cases[] = {{1, 1, 1}, {40, 2, 2}, {25, 3, 5}, {30, 8, 1}, {12, 4, 0}};
  for (const Case& c : cases)
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << c.stages << " stages, " << c.pieces << " pieces, "
                                      << c.groups << " groups, " << threads << " threads");
      kxtest::PoolThreads pool(threads);
      Log log(c.stages, c.pieces, c.groups);
      RunStagedSweep(
          c.stages, c.pieces, c.groups, [&](int s, int p) { log.Produce(s, p); },
          [&](int s, int g) { log.Consume(s, g); });
      ExpectSwept(log);
    }
}

// Called from a pool item the lanes run one after another on that thread: the first lane
// must do the others' pieces instead of waiting for them.
TEST(RunStagedSweepTest, FinishesWhenTheLanesRunOneAfterAnother) {
  kxtest::PoolThreads pool(4);
  std::vector<std::unique_ptr<Log>> logs;
  for (int i = 0; i < 2; ++i) logs.push_back(std::make_unique<Log>(20, 4, 4));
  WorkerPool::ParallelFor(2, [&](int i) {
    Log& log = *logs[static_cast<size_t>(i)];
    RunStagedSweep(
        20, 4, 4, [&](int s, int p) { log.Produce(s, p); },
        [&](int s, int g) { log.Consume(s, g); });
  });
  for (const auto& log : logs) ExpectSwept(*log);
}

}  // namespace
