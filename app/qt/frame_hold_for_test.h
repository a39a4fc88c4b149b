// Test helper: holds a tracking thread after one frame until the run is stopped, so that
// Stop lands mid-run at a known frame.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kxtest {

class FrameHold {
 public:
  // The frame after which the tracking thread waits; -1 holds at none.
  int at = -1;

  // On the tracking thread, after frame index: at the hold frame, waits until stopped()
  // says the run was stopped.
  template <class Stopped>
  void AfterFrame(int index, Stopped stopped) {
    if (index != at) return;
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, stopped);
  }
  // When the run is stopped: wakes the held thread to look again.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }
  // Until the tracking thread is held.
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
};

}  // namespace kxtest
