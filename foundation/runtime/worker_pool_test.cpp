/*
 * Drives the process-wide pool through its static calls and checks which items run, on which
 * threads, in what order and how failures come back. The tests share that one pool, so each sets
 * the size it needs and the fixture empties the pool afterwards. Item functions report through
 * their context or captures: atomics where several threads may write the same value, plain vectors
 * and ints where one thread runs everything or each item writes its own element. Results are read
 * after ParallelFor has returned or after the calling thread is joined, except where a test
 * watches a job in progress.
 */
#include "foundation/runtime/worker_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/notify.h"
#include "platform/environment.h"
#include "testing/log_capture.h"

namespace {

class WorkerPoolTest : public ::testing::Test {
 protected:
  // Size 0 joins the workers and leaves the count at 0, so a size chosen by one test never carries
  // over to the next, even after a failed ASSERT has left the test body early.
  void TearDown() override { WorkerPool::SetNumberOfThreads(0); }
};

// One hit counter per item number, all starting at 0. Atomics can be neither copied nor moved, so
// the vector gets its full size at construction and cannot grow later.
struct Counters {
  std::vector<std::atomic<int>> hits;
  explicit Counters(int n) : hits(static_cast<size_t>(n)) {}
};

// Works only with first_item null and stride 1, where the item pointer is the item number itself;
// with a larger stride the index would run past the end of hits.
void CountIndex(void* context, void* item) {
  static_cast<Counters*>(context)->hits[reinterpret_cast<std::uintptr_t>(item)]++;
}

TEST_F(WorkerPoolTest, EveryItemRunsExactlyOnceWhateverThePoolSize) {
  for (int threads : {1, 2, 3, 8}) {
    // ASSERT, because with fewer threads than asked for the checks below would pass without
    // testing this pool size.
    ASSERT_EQ(WorkerPool::SetNumberOfThreads(threads), threads);
    // Count 0 returns before the pool is touched. Counts 1 and 3 leave some of the 8 threads
    // without work: with 3 items, claims 0 to 2 run items, claims 3 to 10 fail, and whoever draws
    // 10 knows that all the others have finished.
    for (int count : {0, 1, 3, 1000}) {
      Counters counters(count);
      WorkerPool::ParallelFor(&counters, nullptr, 1, count, &CountIndex, false);
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(counters.hits[static_cast<size_t>(i)].load(), 1)
            << threads << " threads, item " << i << " of " << count;
      }
    }
  }
}

// The padding makes the record larger than the two fields in use (28 bytes with 4-byte ints), so a
// stride counted in anything but whole records would hit the wrong memory.
struct Record {
  int input;
  int output;
  char padding[20];
};

TEST_F(WorkerPoolTest, ItemsAreRecordsAtTheGivenStride) {
  WorkerPool::SetNumberOfThreads(3);
  std::vector<Record> records(257);
  for (size_t i = 0; i < records.size(); ++i) records[i].input = static_cast<int>(i);
  int offset = 1000;
  // The context is shared by all items and only read here; each item writes its own record, so
  // neither needs an atomic.
  WorkerPool::ParallelFor(
      &offset, records.data(), sizeof(Record), static_cast<int>(records.size()),
      [](void* context, void* item) {
        auto* r = static_cast<Record*>(item);
        r->output = r->input + *static_cast<int*>(context);
      },
      false);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].output, 1000 + int(i));
}

TEST_F(WorkerPoolTest, OneThreadRunsItemsInOrderOnTheCaller) {
  WorkerPool::SetNumberOfThreads(1);
  // Plain vectors suffice because a pool of one thread never leaves the caller; if it did, the
  // pushes would race.
  struct Seen {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
  } seen;
  WorkerPool::ParallelFor(
      &seen, nullptr, 1, 5,
      [](void* context, void* item) {
        auto* s = static_cast<Seen*>(context);
        s->order.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(item)));
        s->threads.push_back(std::this_thread::get_id());
      },
      false);
  EXPECT_THAT(seen.order, ::testing::ElementsAre(0, 1, 2, 3, 4));
  EXPECT_THAT(seen.threads, ::testing::Each(std::this_thread::get_id()));
}

// A job of two items that stay inside until released, so the pool is busy meanwhile.
struct Blocker {
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  static void Item(void* context, void*) {
    auto* b = static_cast<Blocker*>(context);
    // Counted before the wait, so inside == 2 tells the test that both items are held, each
    // occupying one of the two threads.
    b->inside++;
    while (!b->release.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
};

TEST_F(WorkerPoolTest, BusyPoolRunsInlineOnRequestOtherwiseTheCallerWaits) {
  WorkerPool::SetNumberOfThreads(2);
  Blocker blocker;
  // The job runs from a thread of its own because its caller takes part and stays blocked in an
  // item until release is set.
  std::thread owner(
      [&] { WorkerPool::ParallelFor(&blocker, nullptr, 1, 2, &Blocker::Item, false); });
  while (blocker.inside.load() < 2) std::this_thread::yield();

  // The test's own thread, not the thread named owner above.
  const std::thread::id owner_of_test = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on;
  // With the inline flag set and the pool busy, all three items run here in sequence, so pushing
  // to an unguarded vector is sound.
  WorkerPool::ParallelFor(
      &ran_on, nullptr, 1, 3,
      [](void* context, void*) {
        static_cast<std::vector<std::thread::id>*>(context)->push_back(std::this_thread::get_id());
      },
      true);
  EXPECT_THAT(ran_on, ::testing::ElementsAre(std::this_thread::get_id(), std::this_thread::get_id(),
                                             std::this_thread::get_id()));
  std::vector<int> callable_order;  // the callable form runs inline by default
  WorkerPool::ParallelFor(3, [&](int i) {
    EXPECT_EQ(std::this_thread::get_id(), owner_of_test);
    callable_order.push_back(i);
  });
  EXPECT_THAT(callable_order, ::testing::ElementsAre(0, 1, 2));

  std::atomic<bool> waiter_done{false};
  Counters counters(4);
  // With the flag clear this call blocks on the job lock held by the blocker job, so waiter_done
  // can only turn true after the release below.
  std::thread waiter([&] {
    WorkerPool::ParallelFor(&counters, nullptr, 1, 4, &CountIndex, false);
    waiter_done = true;
  });
  // Gives a waiter that wrongly ran inline time to finish and be noticed. A slow start of the
  // thread cannot fail the check, since the flag then stays false too.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // EXPECT rather than ASSERT: returning here would destroy two joinable threads, which terminates
  // the program.
  EXPECT_FALSE(waiter_done.load()) << "a caller without the inline flag waits for the pool";
  // Must come before the joins: the owner's items spin until they see it, and the waiter cannot
  // get the pool before they end.
  blocker.release = true;
  owner.join();
  waiter.join();
  for (auto& h : counters.hits) EXPECT_EQ(h.load(), 1);
}

TEST_F(WorkerPoolTest, NestedCallsFromPoolItemsRunInline) {
  WorkerPool::SetNumberOfThreads(4);
  constexpr int kOuter = 16, kInner = 50;
  Counters counters(kOuter * kInner);
  struct Outer {
    Counters* counters;
    int base;
  };
  std::vector<Outer> outer(kOuter);
  // Each outer item owns a block of 50 counters: item 3 has base 150 and its inner items hit 150
  // to 199.
  for (int i = 0; i < kOuter; ++i) outer[size_t(i)] = {&counters, i * kInner};
  WorkerPool::ParallelFor(
      nullptr, outer.data(), sizeof(Outer), kOuter,
      [](void*, void* item) {
        auto* o = static_cast<Outer*>(item);
        // Inline flag clear on purpose: this would wait forever for its own job's lock.
        WorkerPool::ParallelFor(
            o, nullptr, 1, kInner,
            [](void* context, void* index) {
              auto* self = static_cast<Outer*>(context);
              self->counters->hits[size_t(self->base) + reinterpret_cast<std::uintptr_t>(index)]++;
            },
            false);
      },
      false);
  for (auto& h : counters.hits) ASSERT_EQ(h.load(), 1);

  // Resizing from inside a job would wait for that job: refused, the pool stays as it is.
  std::atomic<int> seen{0};
  WorkerPool::ParallelFor(
      &seen, nullptr, 1, 4,
      [](void* context, void*) {
        static_cast<std::atomic<int>*>(context)->fetch_add(WorkerPool::SetNumberOfThreads(1));
      },
      false);
  // Each of the four refused calls returns the current count of 4 instead of the requested 1,
  // hence 4 * 4 = 16.
  EXPECT_EQ(seen.load(), 16);
  EXPECT_EQ(WorkerPool::GetNumberOfThreads(), 4);
}

// Two items that each wait (up to a few seconds) until both are inside: true only when
// they ran at once, on two threads.
bool RanTogether() {
  // Never decremented, so an item that has left still counts. Run serially, the first item gives
  // up after 5 seconds with inside at 1, the second sees 2 at once, and met ends at 1, which gives
  // false.
  std::atomic<int> inside{0};
  std::atomic<int> met{0};
  WorkerPool::ParallelFor(
      2,
      [&](int) {
        inside++;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (inside.load() < 2 && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
        if (inside.load() == 2) met++;
      },
      false);
  return met.load() == 2;
}

TEST_F(WorkerPoolTest, SerialScopeRunsItsThreadsCallsInOrderOnItAlone) {
  WorkerPool::SetNumberOfThreads(3);
  ASSERT_TRUE(RanTogether());
  {
    const WorkerPool::SerialScope serial;
    // The inner scope's end leaves the outer one in force.
    { const WorkerPool::SerialScope nested; }
    // Each item's place in the order the items ran, and its thread; the items last long
    // enough for the workers to wake and take some, were they let.
    std::atomic<int> next{0};
    std::vector<int> place(64, -1);
    std::vector<std::thread::id> threads(64);
    WorkerPool::ParallelFor(
        64,
        [&](int i) {
          // The shared counter yields the running order: if item 5 ran third, place[5] would be 2.
          // Serial ascending order therefore gives place[i] == i.
          place[size_t(i)] = next++;
          threads[size_t(i)] = std::this_thread::get_id();
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        },
        false);
    std::vector<int> expected(64);
    for (int i = 0; i < 64; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(place, expected);
    EXPECT_THAT(threads, ::testing::Each(std::this_thread::get_id()));
    EXPECT_EQ(WorkerPool::GetNumberOfThreads(), 3);
    // Another thread's calls still use the pool.
    bool other_together = false;
    // The serial depth is kept per thread, so it is 0 on this new thread. The join orders the
    // write of the plain bool before the read.
    std::thread other([&] { other_together = RanTogether(); });
    other.join();
    EXPECT_TRUE(other_together);
  }
  EXPECT_TRUE(RanTogether()) << "the pool takes part again once the scope ended";
}

TEST_F(WorkerPoolTest, ExceptionsComeBackToTheCallerAfterStartedItemsEnded) {
  for (int threads : {1, 4}) {
    WorkerPool::SetNumberOfThreads(threads);
    struct State {
      std::atomic<int> in_flight{0};
      std::atomic<int> started{0};
    } state;
    auto item = [](void* context, void* index) {
      auto* s = static_cast<State*>(context);
      s->started++;
      s->in_flight++;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      // Lowered before the throw, so the failing item does not leave the count above 0 and a
      // nonzero value can only mean an item still running.
      s->in_flight--;
      if (reinterpret_cast<std::uintptr_t>(index) == 5) throw std::runtime_error("item 5 failed");
    };
    try {
      // With one thread the exception leaves the serial loop directly, after items 0 to 5 have
      // started. With four, the pool stores it, skips the items claimed later and rethrows it
      // here.
      WorkerPool::ParallelFor(&state, nullptr, 1, 200, item, false);
      ADD_FAILURE() << "no exception with " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 5 failed");
      EXPECT_EQ(state.in_flight.load(), 0) << "returned while items still ran";
      EXPECT_LT(state.started.load(), 200) << "items after the failure are skipped";
    }
    // The texts the tracking code throws keep their type; the pool stays usable.
    EXPECT_THROW(WorkerPool::ParallelFor(
                     nullptr, nullptr, 1, 8, [](void*, void*) { throw "bad index"; }, false),
                 const char*);
    // The failure flag belongs to one job and is cleared when the next starts; were it left set,
    // these items would be skipped and their counters stay 0.
    Counters counters(100);
    WorkerPool::ParallelFor(&counters, nullptr, 1, 100, &CountIndex, false);
    for (auto& h : counters.hits) ASSERT_EQ(h.load(), 1);
  }
}

// The callable form goes through the same pool: each index once, nested calls inline,
// the first exception back on the caller once started items have returned.
TEST_F(WorkerPoolTest, CallableOverIndexFollowsTheSameRules) {
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    WorkerPool::SetNumberOfThreads(threads);
    for (int count : {0, 1, 1000}) {
      Counters counters(count);
      WorkerPool::ParallelFor(count, [&counters](int i) { counters.hits[size_t(i)]++; });
      for (auto& h : counters.hits) ASSERT_EQ(h.load(), 1) << count << " items";
    }

    constexpr int kOuter = 12, kInner = 40;
    Counters nested(kOuter * kInner);
    WorkerPool::ParallelFor(
        kOuter,
        [&nested](int outer) {
          // Captures by reference are sound because the inner call returns only after its items
          // have. The last index is 11 * 40 + 39 = 479, the end of the 480 counters.
          WorkerPool::ParallelFor(
              kInner, [&](int inner) { nested.hits[size_t(outer * kInner + inner)]++; }, false);
        },
        false);
    for (auto& h : nested.hits) ASSERT_EQ(h.load(), 1);

    std::atomic<int> in_flight{0}, started{0};
    auto failing = [&](int i) {
      started++;
      in_flight++;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      in_flight--;
      if (i == 3) throw "bad index";
    };
    try {
      // The callable is passed by address, not copied, so all threads run this one object at once;
      // what it changes has to be atomic.
      WorkerPool::ParallelFor(200, failing, false);
      ADD_FAILURE() << "no exception";
    } catch (const char* text) {
      EXPECT_STREQ(text, "bad index");
      EXPECT_EQ(in_flight.load(), 0) << "returned while items still ran";
      EXPECT_LT(started.load(), 200) << "items after the failure are skipped";
    }
  }
}

struct AddJob : js::Job {
  int* target;
  int amount;
  AddJob(int* t, int a) : target(t), amount(a) {}
  // Adds without synchronisation, so jobs that may run at once need different targets.
  void Run() override { *target += amount; }
};

TEST_F(WorkerPoolTest, JobArraysRunThroughRunJobItem) {
  WorkerPool::SetNumberOfThreads(3);
  std::vector<int> totals(64, 0);
  std::vector<AddJob> jobs;
  for (size_t i = 0; i < totals.size(); ++i) jobs.emplace_back(&totals[i], int(i));
  std::vector<js::Job*> pointers;
  // Taken only after jobs is complete, since growth of that vector would move the elements and
  // leave the pointers dangling. The array holds js::Job*, the element type RunJobItem reads, not
  // AddJob*.
  for (auto& j : jobs) pointers.push_back(&j);
  WorkerPool::ParallelFor(nullptr, pointers.data(), sizeof(js::Job*), int(pointers.size()),
                          &RunJobItem, false);
  for (size_t i = 0; i < totals.size(); ++i) EXPECT_EQ(totals[i], int(i));
}

TEST_F(WorkerPoolTest, ThreadCountFollowsRequestAndProcessorVariable) {
  // A negative request is an upper bound that the processor count may lower: "4" with -8 gives 4,
  // with -2 gives 2. "junk" parses as 0 and "-3" is raised to 0, and a count of 0 gives one
  // thread. Positive requests ignore the variable, so "1" with 6 gives 6.
  struct Case {
    const char* processors;  // null: variable not set
    int request;
    int expected;  // -1: the number of online processors, capped at 8
  } cases[] = {
      {"4", -8, 4},  {"4", -2, 2}, {"0", -8, 1}, {"junk", -8, 1},
      {"-3", -8, 1}, {"4", 3, 3},  {"1", 6, 6},  {nullptr, -8, -1},
  };
  for (const Case& c : cases) {
    // The variable is read anew at each negative request, so it has to be in place before the call
    // below.
    if (c.processors) {
      setenv("NUMBER_OF_PROCESSORS", c.processors, 1);
    } else {
      unsetenv("NUMBER_OF_PROCESSORS");
    }
    int expected = c.expected;
    if (expected < 0) expected = std::min(8, platform::OnlineProcessorCount());
    EXPECT_EQ(WorkerPool::SetNumberOfThreads(c.request), expected)
        << (c.processors ? c.processors : "unset") << " / " << c.request;
    EXPECT_EQ(WorkerPool::GetNumberOfThreads(), expected);
  }
  unsetenv("NUMBER_OF_PROCESSORS");
  // The return value counts the caller, while GetNumberOfThreads reports the stored count, which
  // is 0 for a stopped pool.
  EXPECT_EQ(WorkerPool::SetNumberOfThreads(0), 1);
  EXPECT_EQ(WorkerPool::GetNumberOfThreads(), 0);
  Counters counters(10);  // a stopped pool still runs jobs, on the caller
  WorkerPool::ParallelFor(&counters, nullptr, 1, 10, &CountIndex, false);
  for (auto& h : counters.hits) EXPECT_EQ(h.load(), 1);
}

TEST_F(WorkerPoolTest, RequestsAboveTheSemaphoreLimitAreClampedAndLogged) {
  std::vector<std::string> lines;
  int n;
  {
    kxtest::LogCapture log;
    n = WorkerPool::SetNumberOfThreads(5000);
    // Copied out while the capture still exists, because the checks come after its scope has
    // ended.
    lines = log.lines;
  }
  if (!NotifyContext::Instance().LevelFixed()) {  // NFY_LEVEL may silence the log
    // Contains rather than an exact list, since a second line is logged when some of the threads
    // cannot be started.
    EXPECT_THAT(lines, ::testing::Contains("Warning: 5000 threads requested, limited to 1024"));
  }
  // Fewer when the system refuses threads: then the count says so, and jobs still end.
  EXPECT_LE(n, 1024);
  EXPECT_EQ(WorkerPool::GetNumberOfThreads(), n);
  Counters counters(5000);
  WorkerPool::ParallelFor(&counters, nullptr, 1, 5000, &CountIndex, false);
  for (auto& h : counters.hits) ASSERT_EQ(h.load(), 1);
}

TEST_F(WorkerPoolTest, ManyTinyJobsBackToBack) {
  WorkerPool::SetNumberOfThreads(4);
  std::atomic<long> total{0};
  // Two items for four threads mean that some threads wake and find nothing to claim, while the
  // next job follows at once. A worker that took two go signals for one job, or missed one, would
  // show as a hang or a wrong total; 20000 jobs of 2 items give 40000.
  for (int job = 0; job < 20000; ++job) {
    WorkerPool::ParallelFor(
        &total, nullptr, 1, 2,
        [](void* context, void*) { static_cast<std::atomic<long>*>(context)->fetch_add(1); },
        false);
  }
  EXPECT_EQ(total.load(), 40000);
}

}  // namespace
