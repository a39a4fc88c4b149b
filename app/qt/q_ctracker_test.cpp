#include "app/qt/q_ctracker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/frame_hold_for_test.h"
#include "app/qt/real_run_for_test.h"
#include "image/packed_string_list.h"
#include "interaction/tracker_job_for_test.h"
#include "testing/temp_dir.h"

namespace {

using kxtest::WaitForTrackerEnd;

// What reached the interface thread, in order: "frame", "progress <percent>", "finished".
struct Received {
  std::vector<std::string> events;
  std::vector<int> frames;
  bool off_thread = false;  // a slot ran on another thread than the interface thread
};

// Connects the bridge's signals as the main window does (automatic type, so the tracking
// thread's emissions run queued here).
void Record(qCTracker* tracker, QObject* context, Received* received) {
  auto on_interface_thread = [received] {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
      received->off_thread = true;
    }
  };
  QObject::connect(tracker, &qCTracker::frameChanged, context, [=](int frame) {
    on_interface_thread();
    received->events.push_back("frame");
    received->frames.push_back(frame);
  });
  QObject::connect(tracker, &qCTracker::progressBarChanged, context, [=](int percent) {
    on_interface_thread();
    received->events.push_back("progress " + std::to_string(percent));
  });
  QObject::connect(tracker, &qCTracker::trackingFinishedSignal, context, [=] {
    on_interface_thread();
    received->events.push_back("finished");
  });
}

// The bridge counting what its handler and end do.
class CountingTracker : public qCTracker {
 public:
  // The tracking thread calls this object's overrides: it is stopped and joined before
  // this part of the object goes.
  ~CountingTracker() override { StopAndJoin(); }

  int drains = 0;
  int ends = 0;
  int pending_after_drain = -1;

 protected:
  void customEvent(QEvent* event) override {
    ++drains;
    qCTracker::customEvent(event);
  }
  void TrackingFinished() override {
    ++ends;
    qCTracker::TrackingFinished();
  }
};

// The bridge over a stand-in engine: every frame reports itself to the run's callback as a
// camera frame; a frame may hold the tracking thread until the run is stopped.
class FakeEngineTracker : public qCTracker {
 public:
  explicit FakeEngineTracker(const kxtest::TempDir& dir, int frames) {
    EXPECT_EQ(SetSequence(kxtest::WritePgmFrames(dir, frames, 8, 8)), 0);
  }
  ~FakeEngineTracker() override { StopAndJoin(); }

  kxtest::FrameHold hold;

 protected:
  void ComputeFrame(unsigned index, int /*mask*/) override {
    GetTrackingCallback().UpdateVisualisation(3, int(index));
    hold.AfterFrame(int(index), [&] { return !IsTracking(); });
  }
  void ComputeFinalEstimation() override {}
  void ComputeRefinement() override {}
  void OnStopTracking() override { hold.Release(); }
};

TEST(TrackingBridgeTest, ProgressIsTheRoundedPercentage) {
  struct Case {
    double fraction;
    int percent;
  };
  for (const Case& c : {Case{0.0, 0}, Case{0.125, 13}, Case{0.994, 99}, Case{0.99, 99},
                        Case{0.995, 100}, Case{1.0, 100}}) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(qCTracker::ProgressPercent(c.fraction), c.percent);
  }
}

// A real run of a short rendered sequence: the reports of the tracking thread arrive on
// the interface thread, all of them before the end, and the end's event drains the ring
// once (which joins the thread). The shot is small: the bridge is under test, not the
// solve, and the run must stay short under the thread checker on a loaded machine.
TEST(TrackingBridgeTest, RealRunReportsArriveQueuedBeforeItsEnd) {
  synthetic::SequenceOptions shot = kxtest::SmallShotOptions(6);
  shot.width = 160;
  shot.height = 90;
  shot.focal = 125.0;
  const int frames = shot.frames;
  kxtest::TempDir dir;
  const SharedPtr<PackedStringList> list = kxtest::RenderPgmShot(dir, shot);

  QObject context;
  Received received;
  auto tracker = std::make_unique<CountingTracker>();
  ASSERT_EQ(tracker->SetSequence(list), 0);
  Record(tracker.get(), &context, &received);

  TrackingSettings settings;
  settings.m_perform_final_refinement = false;
  tracker->StartAutomaticTracking(settings);
  ASSERT_TRUE(WaitForTrackerEnd(tracker.get(), 120));
  QCoreApplication::processEvents();

  EXPECT_FALSE(received.off_thread);
  EXPECT_EQ(tracker->drains, 1);
  EXPECT_EQ(tracker->ends, 1);
  EXPECT_FALSE(tracker->IsTracking());
  ASSERT_GE(received.events.size(), 3u);
  EXPECT_EQ(received.events.back(), "finished");
  EXPECT_EQ(received.events[received.events.size() - 2], "progress 100");
  EXPECT_FALSE(received.frames.empty());
  for (int frame : received.frames) {
    EXPECT_GE(frame, 0);
    EXPECT_LT(frame, frames);
  }
  // The run is over: a second start is taken (the thread was joined by the drain).
  tracker->StartAutomaticTracking(settings);
  EXPECT_TRUE(WaitForTrackerEnd(tracker.get(), 120));
}

// Many runs in one process share the one registered event type, and each delivers its
// frames and progress before its end.
TEST(TrackingBridgeTest, EveryRunDeliversItsReportsThenItsEnd) {
  kxtest::TempDir dir;
  FakeEngineTracker tracker(dir, 4);
  QObject context;
  Received received;
  Record(&tracker, &context, &received);
  const QEvent::Type type = qTrackingMsgEvent::RegisteredType();
  EXPECT_GE(int(type), int(QEvent::User));
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE(run);
    received.events.clear();
    received.frames.clear();
    tracker.StartAutomaticTracking(TrackingSettings());
    ASSERT_TRUE(WaitForTrackerEnd(&tracker, 60));
    EXPECT_EQ(received.frames, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_FALSE(received.events.empty());
    EXPECT_EQ(received.events.back(), "finished");
    EXPECT_EQ(std::count(received.events.begin(), received.events.end(), "finished"), 1);
  }
  EXPECT_EQ(qTrackingMsgEvent::RegisteredType(), type);
  EXPECT_FALSE(received.off_thread);
}

// Opening another project destroys the running tracker: the run is stopped and joined
// first, and the end it posted is dropped with the object, never handled.
TEST(TrackingBridgeTest, DestroyingDuringARunStopsAndJoinsFirst) {
  kxtest::TempDir dir;
  auto tracker = std::make_unique<FakeEngineTracker>(dir, 4);
  tracker->hold.at = 1;
  QObject context;
  Received received;
  Record(tracker.get(), &context, &received);
  tracker->StartAutomaticTracking(TrackingSettings());
  tracker->hold.WaitUntilHeld();
  tracker.reset();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(std::count(received.events.begin(), received.events.end(), "finished"), 0);
}

}  // namespace
