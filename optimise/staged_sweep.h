// RunStagedSweep: one pass over data cut into stages, where each stage is first produced
// in pieces and then consumed by groups that must see the stages in order:
//   produce(stage, piece)  for every piece of a stage, in any order and at once;
//   consume(stage, group)  after every piece of that stage has returned, and after the
//                          same group's consume of the stage before.
// Conjugate gradients use it to read W once per product: the point pieces of a stage
// read its blocks, and the camera groups then read the same blocks while they are
// still in cache, each camera summing its observations in its own fixed order.
//
// It runs as one lane per pool thread (the caller's included). Lane l produces the pieces
// l, l + lanes, ... of every stage and consumes its groups l, l + lanes, ... of the stage
// before, so that a core keeps working on the same data. A lane that needs a stage's
// pieces first does any of them that no lane has started; it waits only for pieces that
// a running thread has started. So nothing deadlocks when the pool lends fewer threads
// than asked, or runs the lanes one after another on the caller. produce and consume must
// not throw.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/runtime/spin_lock.h"
#include "foundation/runtime/worker_pool.h"

template <class Produce, class Consume>
void RunStagedSweep(int stages, int pieces, int groups, Produce&& produce, Consume&& consume) {
  if (stages <= 0 || pieces <= 0) return;
  const int lanes = WorkerPool::GetNumberOfThreads();
  if (lanes < 2) {
    for (int s = 0; s < stages; ++s) {
      for (int p = 0; p < pieces; ++p) produce(s, p);
      for (int g = 0; g < groups; ++g) consume(s, g);
    }
    return;
  }
  const size_t units = static_cast<size_t>(stages) * static_cast<size_t>(pieces);
  std::unique_ptr<std::atomic<bool>[]> started(new std::atomic<bool>[units]());
  std::unique_ptr<std::atomic<int>[]> produced(new std::atomic<int>[stages]());
  auto run_piece = [&](int stage, int piece) {
    if (started[static_cast<size_t>(stage) * pieces + piece].exchange(true,
                                                                      std::memory_order_relaxed))
      return;
    produce(stage, piece);
    produced[stage].fetch_add(1, std::memory_order_release);
  };
  auto lane = [&](int l) {
    for (int s = 0; s <= stages; ++s) {
      if (s < stages)
        for (int p = l; p < pieces; p += lanes) run_piece(s, p);
      if (s == 0) continue;
      for (int p = 0; p < pieces; ++p) run_piece(s - 1, p);
      // A short spin covers the usual wait (another core ends its piece within
      // microseconds); beyond it the core is given up, since a thread whose core was
      // taken would otherwise be waited for over a whole time slice.
      for (int spin = 0; produced[s - 1].load(std::memory_order_acquire) < pieces; ++spin) {
        if (spin < 256)
          js::SpinPause();
        else
          std::this_thread::yield();
      }
      for (int g = l; g < groups; g += lanes) consume(s - 1, g);
    }
  };
  WorkerPool::ParallelFor(lanes, lane);
}
