/*
 * Exercises the process-wide controller through its public calls and checks three things after
 * each: the state it returns, the exact order of its notifications, and what remains on the undo
 * history. Nearly every test begins with a ControllerJob, whose destructor puts the shared
 * controller back as constructed, so the tests stay independent of each other. Viewers join the
 * group next, and the recorder is normally created last, because it would otherwise also collect
 * the notifications sent during set-up. The selection registry, the undo stack and the display
 * settings are shared by the process too, so a test that changes them relies on the job or
 * restores them itself.
 */
#include "interaction/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/runtime/uid_registry.h"
#include "foundation/tracks/feature_flags.h"
#include "interaction/controller_job_for_test.h"
#include "interaction/undo_commands.h"
#include "interaction/undo_stack.h"
#include "scene/display_settings.h"
#include "scene/objects/nhs_object.h"
#include "scene/scene.h"
#include "testing/log_capture.h"
#include "tracking/maps/feature_map.h"
#include "tracking/objects/vertex_object_pool.h"

namespace uic {
namespace {

using kxtest::C;
using kxtest::ControllerJob;
using kxtest::GroupViewer;
using kxtest::LogCapture;
using kxtest::NotificationRecorder;
using Names = std::vector<std::string>;

TEST(ControllerTest, AFrameChangeShowsTheFileNameAndIsSentOnceUnlessForced) {
  ControllerJob job;
  NotificationRecorder rec;
  C().SetCurrentFrame(0, false);
  EXPECT_TRUE(rec.names.empty());
  // Frame 0 is already current from the job's constructor, so only the forced call gets through.
  // The file name reaches the status before the frame is announced, hence the order of the two
  // names.
  C().SetCurrentFrame(0, true);
  EXPECT_EQ(rec.names, (Names{"status", "frame"}));
  rec.names.clear();
  C().SetCurrentFrame(2, false);
  EXPECT_EQ(rec.names, (Names{"status", "frame"}));
  EXPECT_EQ(C().GetCurrentFrame(), 2);
  EXPECT_EQ(C().GetStatusText(), job.tracker->GetImageList()[2]->GetFileName());
  EXPECT_EQ(C().GetDisplayTime(), 2000);
}

// The rows build on each other: each starts from the range the row before it left. From 0..3,
// start 2 gives 2..3, start 9 is cut to the end and gives 3..3, and -1 changes nothing. End 0 is
// then raised to the start, 3; start 1 gives 1..3 and end 2 gives 1..2. Reordering the rows
// invalidates the expected values.
TEST(ControllerTest, RangeEndsAreClampedAndAlwaysAnnounced) {
  ControllerJob job;  // frames 0 .. 3
  NotificationRecorder rec;
  struct Case {
    bool start;
    int frame;
    int want_start, want_end;
  } cases[] = {
      {true, 2, 2, 3},   {true, 9, 3, 3}, {true, -1, 3, 3},  // above the end: the end
      {false, 0, 3, 3},  {true, 1, 1, 3}, {false, 2, 1, 2},  // below the start: the start
      {false, -5, 1, 2},                                     // negative: not stored
  };
  for (const Case& c : cases) {
    rec.names.clear();
    if (c.start) {
      C().SetStartFrame(c.frame);
    } else {
      C().SetEndFrame(c.frame);
    }
    EXPECT_EQ(C().GetStartFrame(), c.want_start) << c.frame;
    EXPECT_EQ(C().GetEndFrame(), c.want_end) << c.frame;
    // Holds for the rows with a negative frame as well: the notification goes out even when
    // nothing was stored.
    EXPECT_EQ(rec.names, (Names{"frame"}));
  }
}

TEST(ControllerTest, SimpleSettersSendTheirOwnNotification) {
  ControllerJob job;
  NotificationRecorder rec;
  C().SetModified(true);
  EXPECT_TRUE(C().IsModified());
  // The controller is handed its own settings object, so no value differs, and the notification is
  // still expected: the setter does not compare.
  C().SetTrackingSettings(*C().GetTrackingSettings());
  C().SetInfoText(Controller::eInfoEditHint, "close the mask");
  // Index 5 lies outside the two stored texts. The text is dropped, but the notification still
  // carries the index, which is why info5 appears in the list below.
  C().SetInfoText(Controller::InfoEnum(5), "nowhere");
  C().EmitViewerModeChanged();
  EXPECT_EQ(rec.names, (Names{"need-save", "settings", "info1", "info5", "mode"}));
  EXPECT_EQ(C().GetInfoText(Controller::eInfoEditHint), "close the mask");
  // The other slot is still empty, so neither the valid nor the stray index wrote into it.
  EXPECT_EQ(C().GetInfoText(Controller::eInfoCursorPosition), "");
}

TEST(ControllerTest, TheTrackerIsReplacedOnlyByAnotherOne) {
  ControllerJob job;
  LogCapture log(5);
  // Both calls are refused with a log line and leave the tracker in place. Because null is refused
  // here, the job's destructor has to clear the tracker member directly.
  C().SetCTracker(nullptr);
  C().SetCTracker(job.tracker);
  EXPECT_EQ(C().GetCTracker(), job.tracker);
  EXPECT_EQ(C().GetMetaCTracker(), job.tracker);
  EXPECT_TRUE(log.Has("uic::Global::SetCTracker: tracker is Null"));
  EXPECT_TRUE(log.Has("uic::Global::SetCTracker: new tracker = old tracker"));
  EXPECT_EQ(C().GetNumberOfImages(), 4);
  EXPECT_EQ(C().GetScene(), &job.tracker->GetScene());
  // A new tracker: the old one's undo commands must not outlive it.
  PushCommand(new VertexObjectPoolCmd(&job.tracker->GetVertexObjectPool(), 2));
  // Nor may a viewer keep showing one of its frames, whose owner is about to go.
  GroupViewer viewer;
  viewer.SetFImage(job.tracker->GetImageList()[0]);
  // The controller owns the new tracker, and the job's destructor deletes whichever tracker the
  // controller then holds, so nothing is freed here. The job's own tracker pointer must not be
  // used after this call.
  C().SetCTracker(new MetaCTracker());
  EXPECT_EQ(UndoStack::Instance().NumUndo(), 0);
  EXPECT_EQ(C().GetMetaCTracker(), C().GetCTracker());
  EXPECT_EQ(viewer.GetFImage(), nullptr);
}

TEST(ControllerTest, TheTrackersResultMessagesBecomeTheGlobalDataNotification) {
  ControllerJob job;
  NotificationRecorder rec;
  job.tracker->EmitTrackingMessage(eMsgUpdate);
  job.tracker->EmitTrackingMessage(eMsgDataChanged);
  job.tracker->EmitTrackingMessage(eMsgSceneChanged);
  // Three messages give two notifications: the update message is not forwarded, the data and scene
  // messages are, once each.
  EXPECT_EQ(rec.names, (Names{"global", "global"}));
}

TEST(ControllerTest, ClearingTheProjectEmptiesJobViewersAndHistory) {
  ControllerJob job;
  GroupViewer viewer;
  viewer.SetFImage(job.tracker->GetImageList()[0]);
  PushCommand(new VertexObjectPoolCmd(&job.tracker->GetVertexObjectPool(), 2));
  C().SetModified(true);
  // Created after the flag was set, so the need-save in the expected list comes from ClearProject
  // alone.
  NotificationRecorder rec;
  C().ClearProject();
  EXPECT_EQ(rec.names, (Names{"need-save", "sequence", "pool"}));
  EXPECT_FALSE(C().IsModified());
  EXPECT_EQ(UndoStack::Instance().NumUndo(), 0);
  EXPECT_EQ(viewer.GetFImage(), nullptr);
  EXPECT_EQ(C().GetNumberOfImages(), 0);
}

TEST(ControllerTest, AReferenceLineIsStartedInTheMainViewerAndMarksTheProject) {
  ControllerJob job;
  GroupViewer viewer;
  viewer.SetFImage(job.tracker->GetImageList()[0]);
  // The job already contains a line strip, so the check is made relative to the count before the
  // call.
  const size_t before = job.tracker->GetVertexObjectPool().GetLineStrips().size();
  NotificationRecorder rec;
  C().AddReferenceLine();
  EXPECT_EQ(job.tracker->GetVertexObjectPool().GetLineStrips().size(), before + 1);
  EXPECT_TRUE(C().IsModified());
  // The viewer's own notifications for the new line come first, then the controller's.
  ASSERT_GE(rec.names.size(), 2u);
  // Only the last two names are compared, since the viewer may send a varying number before them.
  // The size assertion above keeps the iterator arithmetic within the vector.
  EXPECT_EQ(Names(rec.names.end() - 2, rec.names.end()), (Names{"need-save", "pool"}));
}

TEST(ControllerTest, OnlyTheActivatedViewerCarriesTheActiveBit) {
  ControllerJob job;
  GroupViewer first, second;
  // The first viewer added becomes the main one without being activated explicitly.
  EXPECT_EQ(C().GetMainViewer(), &first);
  second.SetFImage(job.tracker->GetImageList()[3]);
  NotificationRecorder rec;
  C().SetActiveViewer(&second);
  EXPECT_EQ(C().GetMainViewer(), &second);
  EXPECT_TRUE(second.m_interaction & ViewerBase::kInteractionActiveViewer);
  EXPECT_FALSE(first.m_interaction & ViewerBase::kInteractionActiveViewer);
  // The second viewer showed frame 3: it became current.
  EXPECT_EQ(C().GetCurrentFrame(), 3);
  EXPECT_EQ(rec.names, (Names{"status", "frame"}));
  rec.names.clear();
  // The current frame stays 3, because a viewer without an image has no frame to make current.
  C().SetActiveViewer(&first);  // no image: no frame change
  EXPECT_TRUE(first.m_interaction & ViewerBase::kInteractionActiveViewer);
  EXPECT_FALSE(second.m_interaction & ViewerBase::kInteractionActiveViewer);
  EXPECT_TRUE(rec.names.empty());
  first.redraws = second.redraws = 0;
  C().UpdateViewers();
  EXPECT_EQ(first.redraws, 1);
  EXPECT_EQ(second.redraws, 1);
  {
    kxtest::CountingViewer gone;  // added, never removed: dropped once destroyed
    C().AddViewer(&gone);
  }
  // Has to run after the inner scope has closed, so that the group still lists a viewer that no
  // longer exists. The count of two below is the first and second viewer.
  C().UpdateViewers();
  EXPECT_EQ(C().GetViewers().size(), 2u);
}

TEST(ControllerTest, RadialDistortionStaysWithinItsRange) {
  ControllerJob job(64, 48);
  GroupViewer viewer;
  const auto& images = job.tracker->GetImageList();
  viewer.SetFImage(images[1]);
  viewer.redraws = 0;
  // A key on an image that is not shown gives the later call without interpolation something to
  // remove.
  images[2]->SetFlags(FIMAGE_FLAG_LENS_KEY);
  {
    LogCapture log(5);
    // One value above the range, one just below it, and NaN, which makes every ordered comparison
    // false and so would slip through a check written as "less than the minimum or greater than
    // the maximum".
    for (double k : {0.25, -0.2000001, std::numeric_limits<double>::quiet_NaN()}) {
      C().SetRadialDistortion(k, false);
    }
    EXPECT_TRUE(log.Has("to [-0.2, 0.2]"));
  }
  EXPECT_EQ(C().GetNormalizedK3(), 0.0);
  EXPECT_EQ(viewer.redraws, 0);

  C().SetRadialDistortion(0.2, false);  // the limits belong to the range
  // The value is converted to the image's K3 and back, so a rounding error is allowed. For a 64 by
  // 48 image the squared corner distance is 32 * 32 + 24 * 24 = 1600, so 0.2 corresponds to K3 sx
  // sy = 0.000125.
  EXPECT_NEAR(C().GetNormalizedK3(), 0.2, 1e-15);
  EXPECT_TRUE(images[1]->TestFlags(FIMAGE_FLAG_LENS_KEY));
  // Without interpolation the shown image alone keeps a lens key; the others, image 2 with its
  // earlier key included, take exactly its coefficient.
  for (size_t i : {0, 2, 3}) {
    EXPECT_FALSE(images[i]->TestFlags(FIMAGE_FLAG_LENS_KEY)) << i;
    EXPECT_EQ(images[i]->GetDistortionCoefficients()[0], images[1]->GetDistortionCoefficients()[0]);
  }
  EXPECT_EQ(viewer.redraws, 1);

  NotificationRecorder rec;
  C().ClearRadialDistortion();
  for (const auto& image : images) {
    EXPECT_EQ(image->GetDistortionCoefficients()[0], 0.0);
    EXPECT_FALSE(image->TestFlags(FIMAGE_FLAG_LENS_KEY));
  }
  EXPECT_EQ(rec.names, (Names{"pool"}));
  EXPECT_EQ(C().GetNormalizedK3(), 0.0);
}

TEST(ControllerTest, InterpolatedDistortionFollowsTheLensKeys) {
  ControllerJob job(64, 48);
  GroupViewer viewer;
  const auto& images = job.tracker->GetImageList();
  viewer.SetFImage(images[0]);
  C().SetRadialDistortion(-0.1, true);
  viewer.SetFImage(images[2]);
  C().SetRadialDistortion(0.1, true);
  const double k0 = images[0]->GetDistortionCoefficients()[0];
  const double k2 = images[2]->GetDistortionCoefficients()[0];
  // Image 1 lies halfway between the keys on images 0 and 2, so it gets their mean. With -0.1 and
  // 0.1 that mean is about zero, so the tolerance is scaled by the size of a key's coefficient
  // instead of the expected value.
  EXPECT_NEAR(images[1]->GetDistortionCoefficients()[0], (k0 + k2) / 2, 1e-12 * std::fabs(k0));
  // Past the last key there is nothing to interpolate towards, so image 3 holds the value of image
  // 2.
  EXPECT_EQ(images[3]->GetDistortionCoefficients()[0], k2);
}

TEST(ControllerTest, ExportModesChooseExactlyTheirPoints) {
  ControllerJob job;
  // Point 3 gets a name and point 2 is selected, while point 1 is the job's user point. Modes 2, 3
  // and 4 therefore each pick a different single point, and a mix-up between them shows.
  job.points[3]->SetName("corner");
  UIDRegistry::Instance().SetSelected(job.points[2]->GetUID(), true);
  struct Case {
    int mode;
    std::vector<bool> exported;  // per point
  } cases[] = {
      {0, {true, true, true, true, true, true}},
      {2, {false, false, true, false, false, false}},
      {3, {false, false, false, true, false, false}},
      {4, {false, true, false, false, false, false}},
      {5, {true, false, true, true, true, true}},
      {7, {true, false, true, true, true, true}},
  };
  for (const Case& c : cases) {
    // The flags are not reset between the rows, so each mode must also clear what the one before
    // it set. After mode 4 only point 1 is exported, and mode 5 has to turn exactly that around.
    C().SetFPoint3DExportMode(c.mode, 0);
    for (size_t i = 0; i < job.points.size(); ++i) {
      EXPECT_EQ(!job.points[i]->TestFlags(FP3D_FLAG_NO_EXPORT), c.exported[i])
          << "mode " << c.mode << " point " << i;
    }
  }
  // Mode 7 left point 1 barred from export; exporting everything first means the flags checked
  // below are the work of mode 1.
  C().SetFPoint3DExportMode(0, 0);
  C().SetFPoint3DExportMode(1, 0);  // the limit keeps the user point only
  EXPECT_FALSE(job.points[1]->TestFlags(FP3D_FLAG_NO_EXPORT));
  EXPECT_TRUE(job.points[0]->TestFlags(FP3D_FLAG_NO_EXPORT));
}

// ---- DeleteSelection

TEST(ControllerDeleteSelectionTest, NothingSelectedSendsNothing) {
  ControllerJob job;
  NotificationRecorder rec;
  C().DeleteSelection();
  EXPECT_TRUE(rec.names.empty());
  EXPECT_FALSE(C().IsModified());
  EXPECT_EQ(UndoStack::Instance().NumUndo(), 0);
}

TEST(ControllerDeleteSelectionTest, EachKindIsDeletedAndUndone) {
  // The first selection entry comes from clearing the selection, the last from the closing
  // notification after the pool's.
  const Names after_delete{"need-save", "selection", "pool", "selection"};
  struct Case {
    const char* what;
    const char* label;
  } cases[] = {{"2d", "Remove feature tracks"},
               {"3d", "Delete 3D points"},
               {"object", "unknown"},
               {"vertex", "Delete Polygon Object"}};
  // Each kind gets a fresh job and viewer, so the label and the undo below can only concern its
  // own deletion.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControllerJob job;
    GroupViewer viewer;
    Scene& scene = job.tracker->GetScene();
    UIDRegistry& registry = UIDRegistry::Instance();
    auto* cube = new NHSObject(NHS_TYPE_CUBOID);
    scene.AddChild(cube);
    const int32_t cube_id = cube->GetUID();
    VertexObjectPool& pool = job.tracker->GetVertexObjectPool();
    const std::string what = c.what;
    // Only the feature in image 1 is selected; the checks below expect the whole track to go, one
    // feature from each of the four images.
    if (what == "2d") registry.SetSelected(job.tracks[2][1]->GetUID(), true);
    if (what == "3d") {
      scene.UpdateObjectFlags(1, ~0u);  // a view that shows every point
      registry.SetSelected(job.points[3]->GetUID(), true);
    }
    if (what == "object") registry.SetSelected(cube_id, true);
    if (what == "vertex") {
      registry.SetSelected(pool.GetLineStrips().front().GetVertices().front().GetUID(), true);
    }
    viewer.redraws = 0;
    NotificationRecorder rec;
    C().DeleteSelection();
    EXPECT_EQ(rec.names, after_delete);
    EXPECT_TRUE(C().IsModified());
    EXPECT_GE(viewer.redraws, 1);
    EXPECT_FALSE(registry.AnySelected());
    // The label of the next command to undo shows which command recorded the deletion.
    EXPECT_EQ(GetCommandLabel(PeekUndoRedoCommand(false)), std::string(c.label));

    if (what == "2d") {
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(job.tracks[2][size_t(k)]->GetImage()->GetFPoints2D().size(), 5u);
    } else if (what == "3d") {
      EXPECT_TRUE(job.points[3]->TestFlags(FP3D_FLAG_REMOVED));
    } else if (what == "object") {
      // The cube can still be read after its deletion because the command on the history keeps it
      // for undo; only its link to the scene is gone.
      EXPECT_EQ(cube->GetParent(), nullptr);
    } else {
      EXPECT_TRUE(pool.GetLineStrips().empty());  // two vertices less one: gone
    }

    UndoLastCommand();
    if (what == "2d") {
      for (int k = 0; k < 4; ++k) {
        const auto& list = job.tracker->GetImageList()[size_t(k)]->GetFPoints2D();
        EXPECT_EQ(list.size(), 6u);
        // Undo must bring back the same feature object at its old place, index 2, not merely
        // restore the count of six.
        EXPECT_EQ(list[2], job.tracks[2][size_t(k)]);
      }
      // The link between neighbouring features of the track has to be joined again as well.
      EXPECT_EQ(job.tracks[2][0]->GetSuccessor()->GetSecond(), job.tracks[2][1]);
      EXPECT_FALSE(job.points[2]->TestFlags(FP3D_FLAG_REMOVED));
    } else if (what == "3d") {
      EXPECT_FALSE(job.points[3]->TestFlags(FP3D_FLAG_REMOVED));
    } else if (what == "object") {
      EXPECT_EQ(cube->GetParent(), &scene);
    } else {
      ASSERT_EQ(pool.GetLineStrips().size(), 1u);
      EXPECT_EQ(pool.GetLineStrips().front().GetVertices().size(), 2u);
    }
  }
}

TEST(ControllerDeleteSelectionTest, ARefusedObjectDeletionStillTakesTheObjectOut) {
  ControllerJob job;
  Scene& scene = job.tracker->GetScene();
  auto* cube = new NHSObject(NHS_TYPE_CUBOID);
  scene.AddChild(cube);
  // The id is copied before the deletion because the cube is destroyed by it; from then on the
  // object may be looked for by id only.
  const int32_t id = cube->GetUID();
  UIDRegistry::Instance().SetSelected(id, true);
  // A limit of zero makes the history refuse the command, so no undo entry keeps the object. The
  // limit is shared by the whole process and is restored right after the call.
  DisplaySettings::Get().undo_memory_limit = 0;
  C().DeleteSelection();
  DisplaySettings::Get().undo_memory_limit = DefaultUndoMemoryLimit();
  EXPECT_EQ(UndoStack::Instance().NumUndo(), 0);
  EXPECT_EQ(FindSceneObject(id), nullptr);  // deleted, not left in the scene
  for (NHSObject* c = scene.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    EXPECT_NE(c->GetUID(), id);
  }
}

TEST(ControllerTest, DeletingAllReferenceLinesIsUndoable) {
  ControllerJob job;
  GroupViewer viewer;
  NotificationRecorder rec;
  C().DeleteAllReferenceLines();
  EXPECT_TRUE(job.tracker->GetVertexObjectPool().GetLineStrips().empty());
  // The order is the reverse of adding a line: here the pool is announced before the modified
  // flag.
  EXPECT_EQ(rec.names, (Names{"pool", "need-save"}));
  EXPECT_TRUE(C().IsModified());
  UndoLastCommand();
  EXPECT_EQ(job.tracker->GetVertexObjectPool().GetLineStrips().size(), 1u);
}

TEST(ControllerTest, SequenceChangesAreAnnounced) {
  ControllerJob job;
  GroupViewer viewer;
  NotificationRecorder rec;
  SequenceProperty p = C().GetSequenceProperty();
  C().SetSequenceProperty(p);  // nothing changes: no sequence notification
  // Only the sequence entries are counted, so other notifications from the same call do not matter
  // to this test.
  EXPECT_EQ(std::count(rec.names.begin(), rec.names.end(), "sequence"), 0);
  p.m_frame_rate = p.m_frame_rate + 5.0;
  C().SetSequenceProperty(p);
  EXPECT_EQ(std::count(rec.names.begin(), rec.names.end(), "sequence"), 1);

  rec.names.clear();
  EXPECT_EQ(C().SetSequence(kxtest::WritePgmFrames(job.dir, 3, 8, 6)), 0);
  // The first three names come from starting the job afresh, as in ClearProject; the last
  // announces the new sequence itself.
  EXPECT_EQ(rec.names, (Names{"need-save", "sequence", "pool", "sequence"}));
  EXPECT_EQ(C().GetNumberOfImages(), 3);
  EXPECT_EQ(viewer.GetFImage(), job.tracker->GetImageList()[0].Get());
}

// A list the tracker refuses (a text file read as a list of frame names, a missing frame)
// leaves the loaded job as it was: frames, history, views and the modified flag.
TEST(ControllerTest, ARefusedSequenceKeepsTheLoadedJob) {
  ControllerJob job;
  GroupViewer viewer;
  viewer.SetFImage(job.tracker->GetImageList()[0]);
  const size_t frames = job.tracker->GetImageList().size();
  PushCommand(new VertexObjectPoolCmd(&job.tracker->GetVertexObjectPool(), 2));
  C().SetModified(true);
  kxtest::WriteFile(job.dir.File("readme.txt"), "hello\n");
  for (const std::string& name : {job.dir.File("readme.txt"), job.dir.File("gone0001.png")}) {
    SCOPED_TRACE(name);
    auto list = SharedPtr<PackedStringList>::Make();
    list->Append(name.c_str(), 1);
    // Created inside the loop, after the set-up, so each refused list is checked against an empty
    // record.
    NotificationRecorder rec;
    LogCapture log;
    EXPECT_NE(C().SetSequence(list), 0);
    EXPECT_TRUE(rec.names.empty());
    EXPECT_EQ(job.tracker->GetImageList().size(), frames);
    EXPECT_EQ(viewer.GetFImage(), job.tracker->GetImageList()[0].Get());
    EXPECT_EQ(UndoStack::Instance().NumUndo(), 1);
    EXPECT_TRUE(C().IsModified());
  }
  ClearUndoStack();
}

// Undo and redo tell whether they lead back to the saved state; once the commands that
// lead there are gone, or a change no command records was made, only a save clears it.
TEST(ControllerTest, UndoAndRedoFollowTheSavedState) {
  // The command does nothing, since only its position on the history relative to the saved state
  // matters here. No tracker is needed either.
  struct Edit : Command {
    void CreateCommand() override {}
    void Undo() override {}
    void Redo() override {}
  };
  // The flag must be set right after the push: that is how the controller ties the change to the
  // command. Without a push it counts as a change that undo cannot take back.
  const auto edit = [] {
    PushCommand(new Edit);
    C().SetModified(true);
  };
  struct Step {
    const char* what;
    std::function<void()> action;
    bool modified;
  };
  ClearUndoStack();
  C().SetModified(false);
  // The steps form one continuous history, each starting where the one before it ended, so none
  // can be moved or removed alone.
  const Step steps[] = {
      {"edit", edit, true},
      {"undo to the saved state", UndoLastCommand, false},
      {"redo", RedoLastCommand, true},
      {"save", [] { C().SetModified(false); }, false},
      {"undo past the save", UndoLastCommand, true},
      {"redo to the save", RedoLastCommand, false},
      {"nothing to redo", RedoLastCommand, false},
      {"change without a command", [] { C().SetModifiedWithoutUndo(); }, true},
      {"undo", UndoLastCommand, true},
      {"redo", RedoLastCommand, true},
      {"save again", [] { C().SetModified(false); }, false},
      {"undo", UndoLastCommand, true},
      {"a change marked after an undo records nothing", [] { C().SetModified(true); }, true},
      {"redo", RedoLastCommand, true},
      {"save, undo, then an edit drops the redo side",
       [&] {
         // The save is made with the command applied. The undo steps behind it, and the new edit
         // discards the redo that would have led back, so the next undo still reports modified.
         C().SetModified(false);
         UndoLastCommand();
         edit();
       },
       true},
      {"undo", UndoLastCommand, true},
      {"save, then 32 more edits drop the saved state",
       [&] {
         C().SetModified(false);
         // Runs kMaxCommands + 1 times, one more than the history holds. The oldest edit falls
         // out, and with it the way back to the save.
         for (int k = 0; k <= UndoStack::kMaxCommands; ++k) edit();
       },
       true},
      {"undo all",
       [] {
         // Undoes every edit still held, which ends one edit after the save and therefore stays
         // modified.
         for (int k = 0; k < UndoStack::kMaxCommands; ++k) UndoLastCommand();
       },
       true},
  };
  for (const Step& step : steps) {
    step.action();
    EXPECT_EQ(C().IsModified(), step.modified) << step.what;
  }
  // No job is used in this test, so the shared history and flag are reset by hand.
  ClearUndoStack();
  C().SetModified(false);
}

}  // namespace
}  // namespace uic
