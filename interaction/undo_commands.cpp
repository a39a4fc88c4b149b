/*
 * Implements undo steps that hold one side of an edit while the live data holds the other.
 * Symmetric commands exchange the two sides on each Undo, so one body serves both directions.
 * Feature-track removal instead keeps a fixed record that Undo restores and Redo removes again.
 * Records must be taken before the edit they cover, since they are copied from the live state.
 * After a change, the viewers are redrawn, or the scene is refilled from the tracker's data and
 * listeners are told. The last function turns a command's dynamic type into menu text.
 */
#include "interaction/undo_commands.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_point.h"
#include "interaction/controller.h"
#include "interaction/meta_ctracker.h"
#include "scene/objects/nhs_object.h"
#include "scene/objects/nhs_object_scene.h"
#include "scene/scene.h"
#include "tracking/maps/feature_map.h"
#include "tracking/objects/vertex_object_pool.h"

namespace uic {

namespace {

// Clears the selection of the scene the object hangs in (the gizmo must not follow an
// object that is about to leave or jump).
void DeselectOnScene(NHSObject* object) {
  // The walk needs the parent chain intact, so callers deselect before they unlink. A detached
  // object is its own root; unless that root is a scene node, nothing is deselected.
  NHSObject* root = object;
  while (root->GetParent() != nullptr) root = root->GetParent();
  if (auto* scene = dynamic_cast<NHSObject_Scene*>(root)) scene->SelectObject(0);
}

void SetRemoved(FeaturePoint3D& point, bool removed) {
  if (removed) {
    point.SetFlags(FP3D_FLAG_REMOVED);
  } else {
    point.ClearFlags(FP3D_FLAG_REMOVED);
  }
}

// A recorded place is an index into the list chosen here, so it has meaning only while the feature
// keeps the same image and the same anchor flag. Null means the feature belongs to no image and
// has no list to go into.
FeatureImage::FeatureList* ListOf(const FeaturePoint2D& feature) {
  FeatureImage* image = feature.GetImage();
  if (image == nullptr) return nullptr;
  return feature.TestFlags(FP2D_FLAG_ANCHOR) ? &image->GetAnchors() : &image->GetFPoints2D();
}

}  // namespace

NHSObject* FindSceneObject(int32_t id) {
  return dynamic_cast<NHSObject*>(UIDRegistry::Instance().GetObject(id));
}

// ---- scene objects ------------------------------------------------------------------

SceneObjectCreateDeleteCmd::~SceneObjectCreateDeleteCmd() {
  // Parent id 0 marks an object that is in the scene and so belongs to the scene graph, not to
  // this command.
  if (parent_id_ == 0) return;
  NHSObject* object = FindSceneObject(object_id_);
  if (object != nullptr && object->GetParent() == nullptr) delete object;
}

// parent_id_ is the state switch. For a deletion of object 7 under parent 3 the command starts
// with 3: Undo links 7 under 3 and stores 0, then Redo finds 3 as the live parent, stores it and
// unlinks 7.
void SceneObjectCreateDeleteCmd::Undo() {
  NHSObject* object = FindSceneObject(object_id_);
  if (object == nullptr) return;
  DeselectOnScene(object);
  if (parent_id_ != 0) {
    NHSObject* parent = FindSceneObject(parent_id_);
    if (parent == nullptr) return;  // nowhere to go back to: keep owning it
    object->Unlink();
    parent->AddChild(object);
    // From here the scene owns the object, and the destructor will leave it alone.
    parent_id_ = 0;
  } else {
    NHSObject* parent = object->GetParent();
    if (parent == nullptr) return;  // already out: nothing to take out
    // Read the parent's id while the object is still linked; it is the only record of where the
    // next call must put the object back.
    parent_id_ = parent->GetUID();
    object->Unlink();
  }
  Controller::Instance()->UpdateViewers();
}

SceneObjectTransformCmd::SceneObjectTransformCmd(const NHSObject* object)
    : object_id_(object ? object->GetUID() : 0) {
  if (object != nullptr) transform_ = object->GetTransform();
}

void SceneObjectTransformCmd::Undo() {
  NHSObject* object = FindSceneObject(object_id_);
  if (object == nullptr) return;
  DeselectOnScene(object);
  // The swap writes straight into the object's own matrix and leaves the replaced one here, ready
  // for the opposite step.
  std::swap(object->GetTransform(), transform_);
  Controller::Instance()->UpdateViewers();
}

// ---- the whole reconstruction ------------------------------------------------------

void SceneTransformCmd::Apply(const Matrix4x4& m) {
  // The scene and the tracking data must move by the same matrix, so without either one neither is
  // touched.
  if (scene_ == nullptr || tracker_ == nullptr) return;
  scene_->TransformReconstruction(m);
  tracker_->TransformScene(m.m);
  // The refill comes after both transforms, so the scene receives moved data, and the message goes
  // out last so that listeners find everything in place.
  scene_->SetData(tracker_);
  tracker_->EmitTrackingMessage(eMsgDataChanged);
}

// ---- 3D points ----------------------------------------------------------------------

void SceneDeleteFPoint3DCmd::CreateCommand() {
  // Records are appended, so this runs once per command and before the flags change. All points
  // are recorded, not just the selected ones, which lets Undo work without knowing what the edit
  // touched.
  SharedPtr<FeatureMap> map = tracker_ ? tracker_->GetFeatureMap() : SharedPtr<FeatureMap>();
  if (!map) {
    Notify(2, "SceneDeleteFPoint3DCmd::CreateCommand: tracking manager or feature map not set!");
    return;
  }
  for (const SharedPtr<FeaturePoint3D>& p : map->GetFPoint3DList()) {
    if (p) records_.push_back({p, p->TestFlags(FP3D_FLAG_REMOVED)});
  }
}

void SceneDeleteFPoint3DCmd::Undo() {
  if (scene_ == nullptr || tracker_ == nullptr) return;
  // Recorded false and now true: Undo clears the flag and stores true, and the next call sets it
  // again and stores false. Points added to the map since the recording have no record and stay as
  // they are.
  for (Record& r : records_) {
    const bool now = r.point->TestFlags(FP3D_FLAG_REMOVED);
    SetRemoved(*r.point, r.removed);
    r.removed = now;
  }
  Controller::Instance()->UpdateViewers();
}

int SceneDeleteFPoint3DCmd::GetCommandSize() {
  SharedPtr<FeatureMap> map = tracker_ ? tracker_->GetFeatureMap() : SharedPtr<FeatureMap>();
  if (!map) {
    Notify(2, "SceneDeleteFPoint3DCmd::GetCommandSize: tracking manager or feature map not set!");
    return 36;
  }
  return 36 + 8 * static_cast<int>(map->GetFPoint3DList().size());
}

bool LimitNumFPoint3DExportCmd::Sort(PointList& exported, PointList& excluded,
                                     const char* where) const {
  SharedPtr<FeatureMap> map = tracker_ ? tracker_->GetFeatureMap() : SharedPtr<FeatureMap>();
  if (!map) {
    Notify(2, "%s: meta camera tracker or tracking manager or feature map not set!", where);
    return false;
  }
  for (const SharedPtr<FeaturePoint3D>& p : map->GetFPoint3DList()) {
    // Removed points go in neither list, so their export mark is not recorded.
    if (!p || p->TestFlags(FP3D_FLAG_REMOVED)) continue;
    (p->TestFlags(FP3D_FLAG_NO_EXPORT) ? excluded : exported).push_back(p);
  }
  return true;
}

void LimitNumFPoint3DExportCmd::CreateCommand() {
  Sort(exported_, excluded_, "LimitNumFPoint3DExportCmd::CreateCommand");
}

void LimitNumFPoint3DExportCmd::Undo() {
  if (tracker_ == nullptr) {
    Notify(2, "LimitNumFPoint3DExportCmd::Undo: meta camera tracker not set");
    return;
  }
  PointList exported, excluded;
  // The current marks must be sorted out before the loops below overwrite them, because these
  // lists become the record for the opposite step.
  Sort(exported, excluded, "LimitNumFPoint3DExportCmd::Undo");
  for (const SharedPtr<FeaturePoint3D>& p : exported_) p->ClearFlags(FP3D_FLAG_NO_EXPORT);
  for (const SharedPtr<FeaturePoint3D>& p : excluded_) p->SetFlags(FP3D_FLAG_NO_EXPORT);
  exported_.swap(exported);
  excluded_.swap(excluded);
  // The result is dropped; the call is made so that the map measures its error again with the
  // restored marks.
  if (SharedPtr<FeatureMap> map = tracker_->GetFeatureMap()) map->GetMSE();
  tracker_->EmitTrackingMessage(eMsgDataChanged);
  tracker_->GetScene().SetData(tracker_);
}

int LimitNumFPoint3DExportCmd::GetCommandSize() {
  SharedPtr<FeatureMap> map = tracker_ ? tracker_->GetFeatureMap() : SharedPtr<FeatureMap>();
  if (!map) {
    Notify(2,
           "LimitNumFPoint3DExportCmd::GetCommandSize: tracking manager or feature map not set!");
    return 72;
  }
  return 72 + 4 * static_cast<int>(map->GetFPoint3DList().size());
}

// ---- feature tracks -----------------------------------------------------------------

RemoveFeatureTracksCmd::RemoveFeatureTracksCmd(MetaCTracker* tracker,
                                               const std::vector<FeatureTrackSegment>& segments)
    : tracker_(tracker) {
  if (tracker_ == nullptr) return;
  std::set<const FeaturePoint2D*> seen;  // overlapping segments name a feature once
  for (const FeatureTrackSegment& segment : segments) {
    for (SharedPtr<FeaturePoint2D>& f : tracker_->CollectFeatureTrackSegment(segment)) {
      // A second record for the same feature would make Undo insert it into its list twice.
      if (!seen.insert(f.Get()).second) continue;
      // Removing a feature cuts its own links too, so they are kept here.
      Record r{f, f->GetPredecessor(), f->GetSuccessor(), 0, false};
      if (const SharedPtr<FeaturePoint3D>& p = f->GetFPoint3D()) {
        r.removed = p->TestFlags(FP3D_FLAG_REMOVED);
      }
      // Places are indices in the full list, taken while every feature is still there. A feature
      // missing from its list gets the list's size, which means the end.
      if (FeatureImage::FeatureList* list = ListOf(*f)) {
        r.position = size_t(std::find(list->begin(), list->end(), f) - list->begin());
      }
      records_.push_back(std::move(r));
    }
  }
}

// Undo and Redo both ask this first, as Notify3DChanged uses the tracker without a check of its
// own.
bool RemoveFeatureTracksCmd::Ready() const {
  if (tracker_ != nullptr && tracker_->GetFeatureMap()) return true;
  Notify(2, "RemoveFeatureTracksCmd::Redo: tracking manager or feature map not set");
  return false;
}

void RemoveFeatureTracksCmd::Notify3DChanged() {
  tracker_->GetScene().SetFPoints3D(tracker_->GetFeatureMap());
  tracker_->EmitTrackingMessage(eMsgDataChanged);
}

void RemoveFeatureTracksCmd::Undo() {
  if (!Ready()) return;
  for (const Record& r : records_) {
    FeaturePoint2D& f = *r.feature;
    // A link is held at both ends, so the neighbour's side is restored as well as the feature's
    // own. When the neighbour was removed too, its own record sets the same link again, which does
    // no harm.
    if (r.predecessor) {
      f.SetPredecessor(r.predecessor);
      if (r.predecessor->GetFirst()) r.predecessor->GetFirst()->SetSuccessor(r.predecessor);
    }
    if (r.successor) {
      f.SetSuccessor(r.successor);
      if (r.successor->GetSecond()) r.successor->GetSecond()->SetPredecessor(r.successor);
    }
    if (const SharedPtr<FeaturePoint3D>& p = f.GetFPoint3D()) SetRemoved(*p, r.removed);
  }
  // Back into the lists at their old places: in ascending place, so that each insertion
  // finds the features before it already there.
  std::vector<size_t> order(records_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return records_[a].position < records_[b].position;
  });
  // Take a list a, b, c, d that lost b (place 1) and c (place 2). Inserting b at 1 gives a, b, d
  // and then c at 2 gives a, b, c, d; the other order would end in a, b, d, c. Places from
  // different images may mix, since only the order within one list matters.
  for (size_t k : order) {
    const Record& r = records_[k];
    FeatureImage::FeatureList* list = ListOf(*r.feature);
    if (list == nullptr) continue;
    // The place is capped at the list's present size, because inserting beyond the end is
    // undefined: place 5 in a list of 3 appends.
    list->insert(list->begin() + std::ptrdiff_t(std::min(r.position, list->size())), r.feature);
  }
  Notify3DChanged();
}

void RemoveFeatureTracksCmd::Redo() {
  if (!Ready()) return;
  // The records stay unchanged and keep the removed features alive, so Undo and Redo can alternate
  // any number of times.
  for (const Record& r : records_) {
    if (FeatureImage* image = r.feature->GetImage()) image->RemoveFPoint2D(r.feature);
  }
  Notify3DChanged();
}

int RemoveFeatureTracksCmd::GetCommandSize() {
  return 32 + 8 * static_cast<int>(records_.size());
}

// ---- vertex objects -----------------------------------------------------------------

VertexObjectPoolCmd::VertexObjectPoolCmd(VertexObjectPool* pool, int kind)
    : pool_(pool), kind_(kind) {
  if (pool_ == nullptr) return;
  // A copy rather than a reference, because the edit that follows changes the pool in place.
  snapshot_ = std::make_unique<VertexObjectPool>(*pool_);
  snapshot_->ClearSelection();
}

// Defined here because the header only forward-declares VertexObjectPool, and unique_ptr needs the
// complete type to delete it.
VertexObjectPoolCmd::~VertexObjectPoolCmd() = default;

void VertexObjectPoolCmd::Undo() {
  if (pool_ == nullptr || !snapshot_) return;
  pool_->GetPolygonMasks().swap(snapshot_->GetPolygonMasks());
  pool_->GetLineStrips().swap(snapshot_->GetLineStrips());
  pool_->GetFocalGizmos().swap(snapshot_->GetFocalGizmos());
  // The snapshot now holds what was live a moment ago, perhaps with a selection, which must not
  // come back with the next swap.
  snapshot_->ClearSelection();
  Controller::Instance()->UpdateViewers();
}

int VertexObjectPoolCmd::GetCommandSize() {
  long bytes = 20;
  if (snapshot_) {
    // An object with 4 vertices of 2 keys each counts its own size, its name's length, 4 vertices
    // and 8 keys.
    const auto add = [&bytes](const VertexObject& object, size_t object_size) {
      bytes += long(object_size + object.GetName().size());
      for (const Vertex& v : object.GetVertices()) {
        bytes += long(sizeof(Vertex) + size_t(v.GetNumKeys()) * sizeof(o_Curve<vm::Vector3>::Key));
      }
    };
    for (const PolygonMask& m : snapshot_->GetPolygonMasks()) add(m, sizeof m);
    for (const LineStrip& l : snapshot_->GetLineStrips()) add(l, sizeof l);
    for (const FocalGizmo& g : snapshot_->GetFocalGizmos()) add(g, sizeof g);
  }
  return bytes > INT32_MAX ? INT32_MAX : int(bytes);
}

// ---- refinement ----------------------------------------------------------------------

namespace {

bool SameVector(const vm::Vector3& a, const vm::Vector3& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Exact comparison suits this use: the record is a plain copy, so a camera nobody touched compares
// equal, and the smallest adjustment counts as a change.
bool SameCamera(const PerspectiveCamera& a, const PerspectiveCamera& b) {
  const double* ka = a.GetDistortionCoefficients();
  if (!std::equal(ka, ka + 4, b.GetDistortionCoefficients())) return false;
  return SameVector(a.GetC(), b.GetC()) && SameVector(a.GetA(), b.GetA()) &&
         SameVector(a.GetH(), b.GetH()) && SameVector(a.GetV(), b.GetV()) &&
         a.GetPixelSizeX() == b.GetPixelSizeX() && a.GetPixelSizeY() == b.GetPixelSizeY();
}

}  // namespace

RefinementCmd::RefinementCmd(MetaCTracker* tracker) : tracker_(tracker) {
  if (tracker_ == nullptr) return;
  for (const SharedPtr<FeatureImage>& image : tracker_->GetImageList()) {
    if (!image) continue;
    frames_.push_back({image, PerspectiveCamera(), image->GetMeanSquaredError()});
    // The image is itself a camera, so only its camera part is copied into the record.
    frames_.back().camera.CopyFrom(*image, false);
  }
  if (const SharedPtr<FeatureMap> map = tracker_->GetFeatureMap()) {
    for (const SharedPtr<FeaturePoint3D>& point : map->GetFPoint3DList()) {
      // The second member takes just the vector base of the point, its position.
      if (point)
        points_.push_back({point, *point, point->GetCoVarianceMatrix(), point->GetFlags()});
    }
  }
}

// The frames' measured errors are not compared, so a run that altered nothing but those does not
// count as a change.
bool RefinementCmd::Changed() const {
  for (const Frame& frame : frames_) {
    if (!SameCamera(frame.camera, *frame.image)) return true;
  }
  for (const Point& p : points_) {
    const Matrix3x3& covariance = p.point->GetCoVarianceMatrix();
    if (!SameVector(p.position, *p.point) || p.flags != p.point->GetFlags() ||
        !std::equal(covariance.m, covariance.m + 9, p.covariance.m)) {
      return true;
    }
  }
  return false;
}

void RefinementCmd::Undo() {
  if (tracker_ == nullptr) return;
  for (Frame& frame : frames_) {
    // The live camera and error are saved before they are overwritten, then become the record for
    // the opposite step.
    PerspectiveCamera now;
    now.CopyFrom(*frame.image, false);
    const double error = frame.image->GetMeanSquaredError();
    frame.image->CopyFrom(frame.camera, false);
    frame.image->SetMeanSquaredError(frame.error);
    frame.camera = now;
    frame.error = error;
  }
  for (Point& p : points_) {
    const Point now{p.point, *p.point, p.point->GetCoVarianceMatrix(), p.point->GetFlags()};
    // The cast limits the assignment to the position; covariance and flags are written separately
    // below.
    static_cast<vm::Vector3&>(*p.point) = p.position;
    p.point->SetCoVariance(p.covariance.m);
    p.point->AssignFlags(p.flags);
    p = now;
  }
  // Measured only after all cameras and points are back, since the error depends on both; the
  // scene refill and the message follow.
  if (SharedPtr<FeatureMap> map = tracker_->GetFeatureMap()) map->GetMSE();
  tracker_->GetScene().SetData(tracker_);
  tracker_->EmitTrackingMessage(eMsgDataChanged);
}

namespace {

// Each object of `before` to the object at its place in `after`; null when the lists differ
// in length.
template <class T>
std::unordered_map<const T*, SharedPtr<T>> Counterparts(const std::vector<SharedPtr<T>>& before,
                                                        const std::vector<SharedPtr<T>>& after) {
  std::unordered_map<const T*, SharedPtr<T>> to;
  // Pairing goes by index, so lists of different length give no pairs at all rather than wrong
  // ones.
  if (before.size() != after.size()) return to;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] && after[i]) to.emplace(before[i].Get(), after[i]);
  }
  return to;
}

}  // namespace

bool RefinementCmd::Rebind(const ReadBackObjects& objects) {
  const auto images = Counterparts(objects.images_before, objects.images_after);
  const auto points = Counterparts(objects.points_before, objects.points_after);
  // New objects are gathered first and stored only once every lookup has succeeded, so a failure
  // halfway cannot leave the record split between old and new objects. An empty record succeeds
  // trivially.
  std::vector<SharedPtr<FeatureImage>> new_images;
  std::vector<SharedPtr<FeaturePoint3D>> new_points;
  for (const Frame& frame : frames_) {
    const auto found = images.find(frame.image.Get());
    if (found == images.end()) return false;
    new_images.push_back(found->second);
  }
  for (const Point& p : points_) {
    const auto found = points.find(p.point.Get());
    if (found == points.end()) return false;
    new_points.push_back(found->second);
  }
  for (size_t i = 0; i < frames_.size(); ++i) frames_[i].image = new_images[i];
  for (size_t i = 0; i < points_.size(); ++i) points_[i].point = new_points[i];
  return true;
}

int RefinementCmd::GetCommandSize() {
  return int(sizeof(*this) + frames_.size() * sizeof(Frame) + points_.size() * sizeof(Point));
}

// ---- labels -------------------------------------------------------------------------

const char* GetCommandLabel(Command* cmd) {
  if (cmd == nullptr) return "unknown";
  if (auto* pool = dynamic_cast<VertexObjectPoolCmd*>(cmd)) {
    // GetKind is virtual, so a derived pool command can choose its label through the kind it
    // returns.
    switch (pool->GetKind()) {
      case 0:
        return "Create Polygon Object";
      case 1:
        return "Move Polygon Object";
      case 2:
        return "Delete Polygon Object";
      default:
        return "unknown";
    }
  }
  // SceneTransformCmd derives from MoveTransformCmd, so it is tested before GetMovedCommandLabel
  // gets a chance to name it as an ordinary move.
  if (dynamic_cast<SceneTransformCmd*>(cmd)) return "Scene transform";
  if (dynamic_cast<SceneDeleteFPoint3DCmd*>(cmd)) return "Delete 3D points";
  if (const char* moved = GetMovedCommandLabel(cmd)) return moved;
  if (dynamic_cast<RemoveFeatureTracksCmd*>(cmd)) return "Remove feature tracks";
  if (dynamic_cast<LimitNumFPoint3DExportCmd*>(cmd)) return "3D export";
  if (dynamic_cast<RefinementCmd*>(cmd)) return "Refine";
  return "unknown";
}

}  // namespace uic
