/*
 * Keeps a list of per-frame curves and paints them, with frame marks, axes and a selection band,
 * into a pixel buffer of its own. The curve builders read the tracker's images, tracks and
 * objects, empty the selection, refill m_curves and refit the vertical zoom; Repaint then draws
 * the layers from back to front. Builders and painters share one mapping: frame f lies at x =
 * m_zoom_x * f + m_x0 - 0.5 and value v at y = -m_zoom_y * v + m_y0 - 0.5. Drawing helpers switch
 * the painter between this mapping and pixel units, so each sets the transform it needs before it
 * draws.
 */
#include "interaction/timeline_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "foundation/camera/camera_geometry.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/uid_registry.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_point.h"
#include "interaction/controller.h"
#include "interaction/meta_ctracker.h"
#include "interaction/solved_frames.h"
#include "tracking/maps/feature_map_move.h"
#include "tracking/objects/vertex_object.h"

namespace uic {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr uint32_t kFrameMarkColor = 0xff666666;
constexpr uint32_t kKeyFillColor = 0xffbbbbbb;
constexpr uint32_t kKeyOutlineColor = 0xff444444;
constexpr uint32_t kUnknownCurveColor = 0xff008000;
constexpr uint32_t kObjectRangeColor = 0xffffff00;
// Laid over the frames of the range that have no solved camera.
constexpr uint32_t kUnsolvedColor = 0x80600000;

// The frames of the current free-motion map's key-frame pair. Before a pair is found the
// keys name no image of the map's list: they give no frame.
std::vector<int> SolverKeyFrames(MetaCTracker& tracker) {
  // The keys are places in the map's own list, not frame numbers: key 2 gives the image index of
  // the third listed image, which may be 40. The local map reference keeps the object alive while
  // the bare move pointer is used.
  std::vector<int> frames;
  SharedPtr<FeatureMap> map = tracker.GetFeatureMap();
  auto* move = dynamic_cast<FeatureMapMove*>(map.Get());
  if (move == nullptr) return frames;
  std::vector<int> keys;
  move->GetKeyFramePair(keys);
  const auto& list = move->GetFImageList();
  for (int key : keys) {
    if (key >= 0 && key < static_cast<int>(list.size()) && list[size_t(key)]) {
      frames.push_back(list[size_t(key)]->GetImageIndex());
    }
  }
  return frames;
}

}  // namespace

TimelineBase::TimelineBase()
    : m_background(ViewColors().color), m_controller(Controller::Instance()) {
  // The buffer and transform are set up before the signals are connected, so a handler finds a
  // painter that already has a target.
  SetSize(640, 200);
  CurveTransform();
  m_controller->m_global_data_changed.Connect(this, &TimelineBase::HandleGlobalDataChanged);
  m_controller->m_current_frame_changed.Connect(this, &TimelineBase::Redraw);
  m_controller->m_selection_changed.Connect(this, &TimelineBase::HandleSelectionChanged);
}

TimelineBase::~TimelineBase() = default;

// The band and the number are ignored: the whole view is redrawn.
void TimelineBase::RedrawRect(const RubberBand&, int) {
  Redraw();
}

MetaCTracker* TimelineBase::Tracker() const {
  return m_controller ? m_controller->GetCTracker() : nullptr;
}

int TimelineBase::NumImages() const {
  MetaCTracker* tracker = Tracker();
  return tracker ? static_cast<int>(tracker->GetImageList().size()) : 0;
}

// Curves keep an object's uid instead of a pointer and look it up here at each use. A uid of 0 or
// less means the curve belongs to no object; an unregistered uid or one of another type gives
// null, which callers must check.
VertexObject* TimelineBase::FindVertexObject(int uid) const {
  if (uid <= 0) return nullptr;
  UIDBase* object = UIDRegistry::Instance().GetObject(uid);
  if (object == nullptr || object->GetUIDType() != UID_TYPE_VERTEX_OBJECT) return nullptr;
  return dynamic_cast<VertexObject*>(object);
}

// A key is a pair of curve index and point index. Both are range-checked, so a stale key gives
// null, but the returned pointer holds only until m_curves or that curve's points change.
TimelineCurvePoint* TimelineBase::SelectedPoint(const KeyRef& key) {
  if (key.first < 0 || key.first >= static_cast<int>(m_curves.size())) return nullptr;
  std::vector<TimelineCurvePoint>& points = m_curves[size_t(key.first)].points;
  if (key.second < 0 || key.second >= static_cast<int>(points.size())) return nullptr;
  return &points[size_t(key.second)];
}

// ---- buffer

void TimelineBase::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int old_width = static_cast<int>(m_view.width);
  const int old_height = static_cast<int>(m_view.height);
  // The origin moves by half the change in size, so what was in the middle of the view stays
  // there: widening from 640 to 800 adds 80 to m_x0, and losing 50 rows takes 25 from m_y0.
  const int dx = std::abs(width - old_width) / 2;
  const int dy = std::abs(height - old_height) / 2;
  m_x0 += width > old_width ? dx : -dx;
  m_y0 += height > old_height ? dy : -dy;
  if (width != old_width || height != old_height) {
    // Rows are padded to a multiple of four pixels, so a width of 641 gets a stride of 644. The
    // size is multiplied in 64 bits to keep a large view from overflowing.
    const uint32_t stride = (uint32_t(width) + 3u) & ~3u;
    m_buffer.Allocate(uint64_t(stride) * uint32_t(height));
    m_view = ArrayMap<uint32_t>(m_buffer.data, stride, uint32_t(width), uint32_t(height));
  }
  m_painter.SetTarget(m_view);
}

// Acts only when the view grows out of the compact strip. m_compact has to change first, because
// ResetZoomY picks its scale by it and UpdateFPoint2DCurve does nothing while it is set.
void TimelineBase::ApplyHeight() {
  const bool was_compact = m_compact;
  m_compact = static_cast<int>(m_view.height) < kCompactHeight;
  if (!was_compact || m_compact) return;
  HandleSelectionChanged();
  // Curves fitted to the strip, or kept from before it, fit the new height.
  ResetZoomY();
}

// ---- transforms

void TimelineBase::CurveTransform() {
  // Rows count downwards, so the vertical scale is negative to put larger values higher. With m_y0
  // = 180 and m_zoom_y = 2, value 10 lands at 179.5 - 20 = 159.5.
  PainterTarget& t = m_painter.Target();
  t.offset_x = m_x0 - 0.5;
  t.offset_y = m_y0 - 0.5;
  t.scale_x = m_zoom_x;
  t.scale_y = -m_zoom_y;
}

void TimelineBase::PixelTransform() {
  OriginAt(0.0, 0.0);
}

// Horizontal units are frames and vertical units are pixels from the top. Marks drawn this way
// widen with the zoom but keep their height, and a rectangle 1.0 wide covers exactly one frame.
void TimelineBase::FramePixelTransform() {
  PainterTarget& t = m_painter.Target();
  t.offset_x = m_x0 - 0.5;
  t.scale_x = m_zoom_x;
  t.offset_y = 0.0;
  t.scale_y = 1.0;
}

// Coordinates become pixels relative to the given point, so key handles, wedges and corner flags
// keep their size at any zoom.
void TimelineBase::OriginAt(double px, double py) {
  PainterTarget& t = m_painter.Target();
  t.offset_x = px;
  t.offset_y = py;
  t.scale_x = 1.0;
  t.scale_y = 1.0;
}

// ---- curves

void TimelineBase::SetCurve(const TimelineCurve& curve) {
  Notify(5, "TimelineBase::SetCurve: ");
  // The selection names points by curve index and point index, so it has to go before the list it
  // refers to is replaced.
  EmptySelection();
  m_curves.clear();
  m_curves.push_back(curve);
  ResetZoomY();
}

void TimelineBase::ClearCurves() {
  EmptySelection();
  m_curves.clear();
}

// Rebuilds the curve or group of curves that ident names from the job's image list. An ident
// without a case leaves the curves as they are and only refits the height; without a tracker
// nothing changes.
void TimelineBase::UpdateCurves(int ident) {
  MetaCTracker* tracker = Tracker();
  if (tracker == nullptr) {
    Notify(5, "TimelineBase::SetCurves: tracker not set");
    return;
  }
  const auto& images = tracker->GetImageList();
  // One line curve of a per-image value.
  auto build = [&](int id, int style, auto value_of) {
    // When value_of returns false the frame gets no point, and the drawn line runs straight
    // between its neighbours instead of dropping to a false zero.
    TimelineCurve curve(id, style, 0);
    for (const SharedPtr<FeatureImage>& image : images) {
      if (!image) continue;
      double value = 0.0;
      if (value_of(*image, value)) curve.AddPoint(uint32_t(image->GetImageIndex()), value);
    }
    return curve;
  };
  // The axis is added to the first ident of the group, here and in angle, so the X, Y, Z idents
  // and the pan, tilt, roll idents must stay consecutive. The single-curve cases subtract the same
  // base to get the axis back.
  auto centre = [&](int axis) {
    return build(eCurveCameraX + axis, eCurveStyleLine, [axis](FeatureImage& image, double& v) {
      const vm::Vector3& c = image.GetC();
      v = axis == 0 ? c.x : axis == 1 ? c.y : c.z;
      return true;
    });
  };
  auto angle = [&](int axis) {
    return build(eCurvePan + axis, eCurveStyleLine, [axis](FeatureImage& image, double& v) {
      double angles[3];
      GetCameraAngles(image, angles[0], angles[1], angles[2]);
      v = angles[axis] * kDegreesPerRadian;
      return true;
    });
  };
  // A group: its first curve replaces the list, the other two join it.
  auto three = [&](auto make) {
    SetCurve(make(0));
    m_curves.push_back(make(1));
    m_curves.push_back(make(2));
  };

  switch (ident) {
    case eCurveSolverKeyFrames: {
      TimelineCurve curve(eCurveSolverKeyFrames, eCurveStyleKeyFrames, 0);
      for (int frame : SolverKeyFrames(*tracker)) {
        Notify(5, "TimelineBase::UpdateKeyframeCurve: sequence key found at: %d", frame);
        curve.AddPoint(uint32_t(frame), 0.0);
      }
      // Appended to the other curves, but replacing an earlier key-frame curve, so that
      // rebuilding on every data change does not pile up copies.
      EmptySelection();
      std::erase_if(m_curves,
                    [](const TimelineCurve& c) { return c.ident == eCurveSolverKeyFrames; });
      if (!curve.points.empty()) m_curves.push_back(curve);
      break;
    }
    case eCurveFocalLength:
      SetCurve(build(ident, eCurveStyleLine, [](FeatureImage& image, double& v) {
        v = image.GetFocalLength();
        return true;
      }));
      break;
    case eCurveGroupCameraCentre:
      three(centre);
      break;
    case eCurveCameraX:
    case eCurveCameraY:
    case eCurveCameraZ:
      SetCurve(centre(ident - eCurveCameraX));
      break;
    case eCurveGroupCameraAngles:
      three(angle);
      break;
    case eCurvePan:
    case eCurveTilt:
    case eCurveRoll:
      SetCurve(angle(ident - eCurvePan));
      break;
    case eCurveError:
      Notify(5, "TimelineBase::UpdateCurves: stats rmse");
      SetCurve(build(ident, eCurveStyleErrorBars, [](FeatureImage& image, double& v) {
        const double mse = image.GetMeanSquaredError();
        // Written as a negated comparison so that NaN is left out along with negative values. A
        // mean squared error of 0.04 is plotted as 0.2.
        if (!(mse >= 0.0)) return false;  // not estimated
        v = std::sqrt(mse);
        return true;
      }));
      break;
    case eNumFPoint2D:
      Notify(5, "TimelineBase::UpdateCurves: eNumFPoint2D");
      SetCurve(build(ident, eCurveStyleLine, [](FeatureImage& image, double& v) {
        v = double(image.GetFPoints2D().size());
        return true;
      }));
      break;
    case eNumFCorrespondence:
      Notify(5, "TimelineBase::UpdateCurves: eNumFCorrespondence:");
      SetCurve(build(ident, eCurveStyleLine, [](FeatureImage& image, double& v) {
        // Counts points, not links: one with matching flags on both its successor and predecessor
        // link adds 1. Any single bit of the mask is enough.
        int n = 0;
        for (const SharedPtr<FeaturePoint2D>& f : image.GetFPoints2D()) {
          if (!f) continue;
          const auto& next = f->GetSuccessor();
          const auto& prev = f->GetPredecessor();
          if ((next && (next->GetFlags() & 0x61) != 0) || (prev && (prev->GetFlags() & 0x61) != 0))
            ++n;
        }
        v = n;
        return true;
      }));
      break;
    case eNumCurrentFPoint3D:
      Notify(5, "TimelineBase::UpdateCurves: eNumCurrentFPoint3D:");
      SetCurve(build(ident, eCurveStyleLine, [](FeatureImage& image, double& v) {
        // Counted per 2D point, so two features of this image tied to the same 3D point add 2.
        int n = 0;
        for (const SharedPtr<FeaturePoint2D>& f : image.GetFPoints2D()) {
          if (f && f->GetFPoint3D() &&
              !f->GetFPoint3D()->TestFlags(FP3D_FLAG_REMOVED | FP3D_FLAG_LOCATOR))
            ++n;
        }
        v = n;
        return true;
      }));
      break;
    default:
      break;
  }
  // The groups append their second and third curves after SetCurve has fitted the view to the
  // first one alone, so the height is fitted again over all three.
  ResetZoomY();
}

// Each feature is first traced back to the beginning of its track and then followed forwards, so
// picking any point of a track plots all of it as one x and one y curve. In the compact strip the
// call returns before touching the present curves.
void TimelineBase::UpdateFPoint2DCurve(const std::vector<FeaturePoint2D*>& features) {
  if (m_compact) return;
  EmptySelection();
  m_curves.clear();
  for (FeaturePoint2D* feature : features) {
    if (feature == nullptr) continue;
    FeaturePoint2D* begin = FindTrackEnd(feature, true);
    Notify(5, "TimelineBase::UpdateFPoint2DCurve: track begin in image %ld",
           long(begin->GetImage() ? begin->GetImage()->GetImageIndex() : -1));
    TimelineCurve xs(eCurveFeatureX), ys(eCurveFeatureY);
    // The walk follows each successor link to its second point and ends at a missing link or
    // point. A point without an image adds nothing to the curves but does not stop the walk.
    for (FeaturePoint2D* f = begin; f != nullptr;) {
      if (f->GetImage() != nullptr) {
        const uint32_t frame = uint32_t(f->GetImage()->GetImageIndex());
        xs.AddPoint(frame, f->x);
        ys.AddPoint(frame, f->y);
      }
      const auto& next = f->GetSuccessor();
      f = next ? next->GetSecond().Get() : nullptr;
    }
    if (!xs.points.empty()) m_curves.push_back(std::move(xs));
    if (!ys.points.empty()) m_curves.push_back(std::move(ys));
  }
  ResetZoomY();
  Redraw();
}

// A 3D point has no value per frame, so each coordinate becomes a flat line of two points. With a
// frame range of 10 to 90, the point (1, 2, 3) gives three curves, each from frame 10 to frame 90.
// Null points and those not in Cartesian form are skipped.
void TimelineBase::UpdateFPoint3DCurve(const std::vector<FeaturePoint3D*>& points) {
  MetaCTracker* tracker = Tracker();
  if (tracker == nullptr) return;
  EmptySelection();
  m_curves.clear();
  const uint32_t first = uint32_t(tracker->GetFrameStart());
  const uint32_t last = uint32_t(tracker->GetFrameEnd());
  for (FeaturePoint3D* point : points) {
    if (point == nullptr || point->GetCS() != FeaturePoint3D::eCartesian) continue;
    const double coords[3] = {point->x, point->y, point->z};
    for (int axis = 0; axis < 3; ++axis) {
      TimelineCurve curve(eCurvePointX + axis);
      curve.AddPoint(first, coords[axis]);
      curve.AddPoint(last, coords[axis]);
      m_curves.push_back(std::move(curve));
    }
  }
  ResetZoomY();
  Redraw();
}

// Shows the keys of the first selected vertex object only. With none selected the list is left
// empty and the method returns before the refit.
void TimelineBase::UpdateKeyframeCurve() {
  EmptySelection();
  m_curves.clear();
  std::vector<UIDBase*> selected;
  UIDRegistry::Instance().CollectSelected(selected, UID_TYPE_VERTEX_OBJECT, UID_TYPE_VERTEX_OBJECT);
  if (selected.empty()) return;
  auto* object = dynamic_cast<VertexObject*>(selected.front());
  if (object == nullptr) return;
  Notify(5,
         "TimelineBase::UpdateKeyframeCurve: analyzing mask with uid %d, start index %ld, end "
         "index %ld",
         object->GetUID(), long(object->GetStartIndex()), long(object->GetEndIndex()));
  // The uid travels with the curve as its param, from which DrawCurve finds the frame range to
  // outline and DrawValueAxis the name to show.
  TimelineCurve curve(eCurveVertexKeyFrames, eCurveStyleKeyFrames, object->GetUID());
  for (const Vertex& vertex : object->GetVertices()) {
    // Each vertex has its own keys, so the same frame can come up once for every vertex. The value
    // is 0 because only the frame of a key matters.
    for (int k = 0; k < vertex.GetNumKeys(); ++k) {
      int frame = 0;
      vertex.GetKey(k, &frame, nullptr);
      Notify(5, "TimelineBase::UpdateKeyframeCurve: key found at: %d", frame);
      curve.AddPoint(uint32_t(frame), 0.0);
    }
  }
  if (!curve.points.empty()) m_curves.push_back(std::move(curve));
  ResetZoomY();
  Redraw();
}

// ---- fitting the view

bool TimelineBase::GetCurvesBoundingRectangle(TimelineRect* rect) const {
  // Hidden curves count as well, since visibility is not tested. On failure the caller's rectangle
  // is left untouched, so the result must be checked before it is read.
  if (rect == nullptr || m_curves.empty()) {
    Notify(2, "TimelineBase::GetCurvesBoundingRectangle: rectangle NULL or empty curve list");
    return false;
  }
  uint32_t min_frame = 0xFFFFFFFFu, max_frame = 0;
  double min_value = std::numeric_limits<double>::max();
  // The search starts from lowest(), because min() of a double is the smallest positive number and
  // would stay the maximum of a curve with only negative values.
  double max_value = std::numeric_limits<double>::lowest();
  bool any = false;
  for (const TimelineCurve& curve : m_curves) {
    for (const TimelineCurvePoint& p : curve.points) {
      any = true;
      min_frame = std::min(min_frame, p.frame);
      max_frame = std::max(max_frame, p.frame);
      min_value = std::min(min_value, p.value);
      max_value = std::max(max_value, p.value);
    }
  }
  if (!any) {
    Notify(2, "TimelineBase::GetCurvesBoundingRectangle: can't get min/max");
    return false;
  }
  *rect = {double(min_frame), min_value, double(max_frame), max_value};
  return true;
}

// Fits the frames by the first case that applies: the span of the curves, else the controller's
// frame range, else 50 pixels per frame with frame 0 at the axis. A curve lying on a single frame
// fails the span test, which also keeps the division from meeting zero.
void TimelineBase::ResetZoomX() {
  m_x0 = kAxisWidth;
  m_zoom_x = 50.0;
  const int width = GetWidth();
  TimelineRect r;
  const int n = NumImages();
  if (!m_curves.empty() && GetCurvesBoundingRectangle(&r) && r.frame1 - r.frame0 >= 0.01) {
    Notify(5, "TimelineBase::ResetZoomX: min: %f,%f, max: %f,%f", r.frame0, r.value0, r.frame1,
           r.value1);
    // The factor 0.9 leaves a tenth of the plot free at the right. For frames 10 to 110 on a plot
    // 500 pixels wide, the zoom is 4.5 and m_x0 is 51 - 45 = 6, which puts frame 10 at about x =
    // 51.
    m_zoom_x = (width - kAxisWidth) / (r.frame1 - r.frame0) * 0.9;
    m_x0 = 51 - static_cast<int>(m_zoom_x * r.frame0);
  } else if (n > 0 && width > kAxisWidth) {
    const int first = m_controller->GetStartFrame();
    int count = m_controller->GetEndFrame() + 1 - first;
    if (count <= 0) count = n;
    // The whole range fills the plot: frames 100 to 199 on 500 pixels give 5 pixels per frame, and
    // m_x0 shifts left by 500 so that frame 100 starts 3 pixels right of the axis. An empty or
    // reversed range falls back to the number of images.
    m_zoom_x = double(width - kAxisWidth) / count;
    m_x0 = static_cast<int>(kAxisWidth - first * m_zoom_x) + 3;
  }
  Notify(5, "TimelineBase::ResetZoomX: zoom x %f, x0 %ld", m_zoom_x, long(m_x0));
  Redraw();
}

void TimelineBase::ResetZoomY() {
  const int height = GetHeight();
  m_y0 = height - kLabelBand;
  m_zoom_y = 1.0;
  TimelineRect r;
  // If every value is NaN, neither limit moves from its starting point, the difference is negative
  // and the default zoom stays.
  if (!m_curves.empty() && GetCurvesBoundingRectangle(&r) && r.value1 - r.value0 >= 0.0) {
    double span = r.value1 - r.value0;
    // A flat curve has almost no span to divide by; it is treated as one unit high.
    if (span < 0.01) span = 1.0;
    if (m_compact) {
      // The strip uses fixed numbers in place of the view's height: the smallest value lands near
      // row 174 and the largest about 161 rows above it. This is why ApplyHeight refits when the
      // strip is left.
      m_zoom_y = 0.9 / span * 179.0;
      m_y0 = static_cast<int>(m_zoom_y * r.value0) + 174;
    } else {
      // With 200 rows above the label band and values from 2 to 6, the zoom is 200 / 4 * 0.9 = 45
      // and m_y0 is 90 - 5 + 200 = 285. Value 2 then sits at row 195 and value 6 at row 15,
      // leaving a margin at both ends.
      m_zoom_y = (height - kLabelBand) / span * 0.9;
      m_y0 = static_cast<int>(m_zoom_y * r.value0) - 5 + (height - kLabelBand);
    }
  } else {
    Notify(2, "TimelineBase::ResetZoomY: can't get bounding rectangle of current curves");
  }
  Redraw();
}

// ---- drawing

void TimelineBase::Repaint() {
  // Later layers cover earlier ones, so the order of the calls below matters. A view without area
  // has no buffer to paint and is left alone.
  const int width = static_cast<int>(m_view.width);
  const int height = static_cast<int>(m_view.height);
  if (width <= 0 || height <= 0) return;
  m_painter.SetTarget(0, 0, width, height, m_view);
  m_painter.Clear(NumImages() > 0 ? m_colors.color : m_colors.background);
  CurveTransform();
  m_compact = height < kCompactHeight;
  // Asked once per repaint, so the tint and the error band go by the same answer. When it is null
  // the tint is left out and the error band does not filter by state.
  const std::unique_ptr<SolvedFrames> solved = FinalSolve();
  if (solved) DrawUnsolvedFrames(*solved);
  for (size_t i = 0; i < m_curves.size(); ++i) {
    if (m_curves[i].IsVisible()) DrawCurve(m_curves[i], static_cast<int>(i));
  }
  if (m_compact && m_show_rmse_band) DrawCompactModeRMSE(solved.get());
  DrawFrameMarks();
  DrawCurrentFrameMarker();
  // Has to follow the curves and marks, because it paints the margins over whatever ran into them,
  // and has to precede the value axis, whose labels stand in the left margin.
  DrawFrameAxis();
  if (!m_compact) DrawValueAxis();
  if (IsBandActive()) DrawRubberBand();
  CurveTransform();
}

// First is the first whole frame at or right of the left edge: m_x0 = -120 at zoom 50 gives 2.4,
// rounded up to 3. It is negative when the origin lies far enough inside the view, so callers skip
// frames below 0. Last is capped at the number of images, and can fall below first when the view
// is scrolled past the end.
void TimelineBase::VisibleFrames(double& first, double& last) {
  first = std::ceil(-m_x0 / m_zoom_x);
  last = std::min((double(m_view.width) - m_x0 - 1.0) / m_zoom_x, double(NumImages()));
}

// Keeps the grid to about 30 lines. A span of 100 frames gives m = 3 and a step of 4; starting
// from frame 37, start becomes 36. Rounding down to a multiple of the step keeps lines and labels
// on the same frames while the view scrolls.
void TimelineBase::GridStep(double first, double last, int& step, double& start) {
  // Callers make sure last > first, so the span is positive and bounded by the images.
  const long m = static_cast<long>(std::ceil(last) - first) / 30;
  step = static_cast<int>(m + 1);
  start = m >= 1 ? std::floor(first / step) * step : first;
}

// The index must be the curve's place in m_curves, since the selection is looked up by it. An
// ident without a colour is reported and drawn in a fallback colour, except for vertex key frames,
// which do not use the line colour.
void TimelineBase::DrawCurve(const TimelineCurve& curve, int index) {
  uint32_t colour = TimelineCurveColor(curve.ident);
  if (colour == 0 && curve.ident != eCurveVertexKeyFrames) {
    Notify(2, "TimelineBase::DrawCurve: unknown curve ident %d", curve.ident);
    colour = kUnknownCurveColor;
  }
  const uint32_t selection = DisplaySettings::Get().SlotColor(DS_SLOT_SELECTION);
  const double height = m_view.height;
  // The same mapping as CurveTransform, worked out by hand because OriginAt needs positions in
  // pixels.
  auto pixel_x = [&](double f) { return m_zoom_x * f + m_x0 - 0.5; };
  auto pixel_y = [&](double v) { return -m_zoom_y * v + m_y0 - 0.5; };

  if (m_compact) {
    // The strip has no room for values, so only key frames are drawn, as handles over its full
    // height.
    if (curve.style != eCurveStyleKeyFrames) return;
    for (size_t j = 0; j < curve.points.size(); ++j) {
      const bool selected = IsSelected(index, static_cast<int>(j));
      OriginAt(pixel_x(curve.points[j].frame), 0.0);
      // FillRect takes a corner with width and height, DrawRect two opposite corners: both calls
      // cover x from -5 to 5.
      m_painter.FillRect(-5, 0, 10, height, kKeyFillColor);
      m_painter.DrawRect(-5, 0, 5, height, 1.0, selected ? selection : kKeyOutlineColor, 0, 0);
    }
    CurveTransform();
    return;
  }

  double first, last;
  VisibleFrames(first, last);
  // An empty (or reversed) window is not dense: no division by a frame count of 0.
  const double count = std::ceil(last) - first;
  // Dots need at least 20 pixels per visible frame, in whole numbers: at a width of 640, 32 frames
  // give 20 and get dots, while 33 give 19 and do not. Testing count first keeps the integer
  // divisor at 1 or more.
  const bool dense = count >= 1.0 && count <= m_view.width &&
                     static_cast<int>(m_view.width) / static_cast<int>(count) >= 20;

  CurveTransform();
  // Error bars also get this line, which joins their tops. A lone point makes no line and shows
  // only as a bar or a dot.
  if (curve.style != eCurveStyleKeyFrames && curve.points.size() >= 2) {
    std::vector<PainterPoint> line;
    line.reserve(curve.points.size());
    for (const TimelineCurvePoint& p : curve.points) line.push_back({double(p.frame), p.value});
    m_painter.DrawPolyline(line.data(), static_cast<int>(line.size()), false, 1.5, colour, false);
  }

  // The key frames of a mask or line: a yellow outline of the object's frame range a few
  // pixels above the key row, so the user sees which frames the keys may move in.
  if (curve.ident == eCurveVertexKeyFrames) {
    // If the object is no longer registered, the outline is left out and the keys are still drawn.
    if (VertexObject* object = FindVertexObject(curve.param)) {
      FramePixelTransform();
      const double f0 = object->GetStartIndex() - 0.01;
      const double f1 = object->GetEndIndex() + 0.01;
      const double y20 = pixel_y(0.0) - 20.0, y24 = pixel_y(0.0) - 24.0;
      m_painter.DrawLine(f0, y20, f1, y20, 1.0, kObjectRangeColor);
      m_painter.DrawLine(f0, y24, f1, y24, 1.0, kObjectRangeColor);
      m_painter.DrawLine(f0, y20, f0, y24, 1.0, kObjectRangeColor);
      m_painter.DrawLine(f1, y20, f1, y24, 1.0, kObjectRangeColor);
      CurveTransform();
    }
  }

  for (size_t j = 0; j < curve.points.size(); ++j) {
    const TimelineCurvePoint& p = curve.points[j];
    const bool selected = IsSelected(index, static_cast<int>(j));
    if (curve.style == eCurveStyleErrorBars) {
      m_painter.DrawLine(p.frame, p.value, p.frame, 0.0, 3.0,
                         TimelineRmseColor(p.value, RmseColorWidth()));
    }
    if (curve.style == eCurveStyleKeyFrames) {
      // The handle is 10 by 50 pixels and stands on the row of its value, in pixel units so that
      // zooming does not stretch it.
      OriginAt(pixel_x(p.frame), pixel_y(p.value));
      m_painter.FillRect(-5, -50, 10, 50, kKeyFillColor);
      m_painter.DrawRect(-5, -50, 5, 0, 1.5, selected ? selection : kKeyOutlineColor, 0, 0);
      CurveTransform();
    } else if (selected || dense) {
      m_painter.FillCircle(p.frame, p.value, 2.0, selected ? selection : colour);
    }
  }
}

double TimelineBase::RmseColorWidth() {
  MetaCTracker* tracker = Tracker();
  // Without an image the scale is 1 (the 720-pixel reference).
  if (tracker == nullptr || tracker->GetImageList().empty() || !tracker->GetImageList()[0])
    return 720.0;
  return tracker->GetImageList()[0]->GetWidth();
}

// Draws a coloured segment along the bottom edge for each measured frame of the tracker's range. A
// null solved means the state is not known, and then every frame with an error is shown.
void TimelineBase::DrawCompactModeRMSE(const SolvedFrames* solved) {
  Notify(5, "TimelineBase::Repaint: ---> DrawCompactModeRMSE() called");
  MetaCTracker* tracker = Tracker();
  if (tracker == nullptr || !tracker->HasCameraTrackingResult()) return;
  const int start = tracker->GetFrameStart(), end = tracker->GetFrameEnd();
  Notify(5, "TimelineBase::Repaint: ---> DrawCompactModeRMSE() start: %d end: %d", start, end);
  FramePixelTransform();
  const double y = double(m_view.height) - 2.0;
  const double image_width = RmseColorWidth();
  for (const SharedPtr<FeatureImage>& image : tracker->GetImageList()) {
    if (!image) continue;
    const int frame = image->GetImageIndex();
    if (frame < start || frame > end) continue;
    // A camera outside the final reconstruction has an error, but no place on the path.
    if (solved != nullptr && !solved->IsSolved(*image)) continue;
    // An unmeasured frame has a negative error; clamping it to 0 keeps the square root valid, and
    // the test below then skips the frame.
    const double error = std::sqrt(std::max(image->GetMeanSquaredError(), 0.0));
    if (error > 0.0) {
      m_painter.DrawLine(frame, y, frame + 1.0, y, 4.0, TimelineRmseColor(error, image_width));
    }
  }
}

std::unique_ptr<SolvedFrames> TimelineBase::FinalSolve() {
  MetaCTracker* tracker = Tracker();
  // A run in progress has no final answer yet, and its map is the tracking thread's.
  if (tracker == nullptr || tracker->IsTracking()) return nullptr;
  // Only tried, never waited for, so that painting cannot stall while another thread holds the
  // lock. It is held while the SolvedFrames constructor reads the map's list. The answer keeps
  // bare image pointers, so it is made anew for each repaint and not stored.
  std::shared_lock<std::shared_mutex> lock(tracker->GetResultLock(), std::try_to_lock);
  if (!lock.owns_lock()) return nullptr;
  return std::make_unique<SolvedFrames>(*tracker);
}

// Needs a tracker, which FinalSolve has already checked. The frames are collected first and
// painted afterwards, because one solved frame anywhere in the range decides whether the others
// are marked at all.
void TimelineBase::DrawUnsolvedFrames(const SolvedFrames& solved) {
  MetaCTracker* tracker = Tracker();
  const int start = m_controller->GetStartFrame(), end = m_controller->GetEndFrame();
  std::vector<int> unsolved;
  bool any_solved = false;
  for (const SharedPtr<FeatureImage>& image : tracker->GetImageList()) {
    if (!image || image->GetImageIndex() < start || image->GetImageIndex() > end) continue;
    if (solved.IsSolved(*image)) {
      any_solved = true;
    } else {
      unsolved.push_back(image->GetImageIndex());
    }
  }
  // Before any solve there is no camera path to be missing from.
  if (!any_solved) return;
  FramePixelTransform();
  const double bottom = m_compact ? double(m_view.height) : double(m_view.height) - kLabelBand;
  // Each tint reaches half a frame to either side, so neighbouring unsolved frames join into one
  // block centred on their grid lines.
  for (int frame : unsolved) m_painter.FillRect(frame - 0.5, 0.0, 1.0, bottom, kUnsolvedColor);
  CurveTransform();
}

void TimelineBase::DrawFrameMarks() {
  MetaCTracker* tracker = Tracker();
  const double height = m_view.height;
  FramePixelTransform();
  if (tracker != nullptr) {
    // Cached frames come first and the solver's key frames second at the same size, so a frame
    // that is both shows the key colour.
    for (int frame : tracker->GetImageCache()->GetCachedFrames()) {
      m_painter.FillRect(frame - 0.5, 0.0, 1.0, 10.0, kFrameMarkColor);
    }
    for (int frame : SolverKeyFrames(*tracker)) {
      m_painter.FillRect(frame - 0.5, 0.0, 1.0, 10.0, kMarkerColor);
    }
  }

  double first, last;
  VisibleFrames(first, last);
  if (last > first) {
    int step;
    double start;
    GridStep(first, last, step, start);
    // Start can lie before frame 0, where there is nothing to mark; those steps are passed over,
    // not drawn.
    for (double f = start; f < last; f += step) {
      if (f >= 0.0) m_painter.DrawLine(f, 0.0, f, height, 0.5, kGridColor);
    }
  }

  if (NumImages() > 0) {
    const double line = m_compact ? 1.5 : 2.5;
    const double size = m_compact ? 5.0 : 10.0;
    const double range[2] = {double(m_controller->GetStartFrame()),
                             double(m_controller->GetEndFrame())};
    for (double f : range) m_painter.DrawLine(f, 0.0, f, height, line, kRangeColor);
    // The triangles are in pixels from the top of each range line. The first extends right and the
    // second left, so both flags point into the range.
    const PainterPoint at_start[3] = {{0, 0}, {size, 0}, {0, size}};
    const PainterPoint at_end[3] = {{0, 0}, {-size, 0}, {0, size}};
    OriginAt(m_zoom_x * range[0] + m_x0 - 0.5, 0.0);
    m_painter.FillPolygon(at_start, 3, kRangeColor);
    OriginAt(m_zoom_x * range[1] + m_x0 - 0.5, 0.0);
    m_painter.FillPolygon(at_end, 3, kRangeColor);
  }
  CurveTransform();
}

// The line is placed in frames, but the wedge is in pixels around it. The vertical origin stays at
// the top of the view, so the wedge's rows are counted back from the height h.
void TimelineBase::DrawCurrentFrameMarker() {
  if (NumImages() <= 0) return;
  const double h = m_view.height;
  const double frame = m_controller->GetCurrentFrame();
  FramePixelTransform();
  m_painter.DrawLine(frame, 0.0, frame, h, m_compact ? 1.5 : 2.5, kMarkerColor);
  OriginAt(m_zoom_x * frame + m_x0 - 0.5, 0.0);
  if (m_compact) {
    const PainterPoint wedge[4] = {{-4, h}, {0, h - 5}, {1, h - 5}, {6, h}};
    m_painter.FillPolygon(wedge, 4, kMarkerColor);
  } else {
    const PainterPoint wedge[4] = {{-9, h - 21}, {0, h - 31}, {1, h - 31}, {11, h - 21}};
    m_painter.FillPolygon(wedge, 4, kMarkerColor);
  }
  CurveTransform();
}

void TimelineBase::DrawFrameAxis() {
  const double w = m_view.width, h = m_view.height;
  if (!m_compact) {
    PixelTransform();
    // These two fills hide the parts of curves, grid lines and markers that run into the margins,
    // before the labels are written there.
    m_painter.FillRect(0, 0, kAxisWidth, h, m_background);
    m_painter.FillRect(0, h - kLabelBand, w, kLabelBand, m_background);
    m_painter.DrawLine(kAxisWidth, 0, kAxisWidth, h - kLabelBand, 2.0, kFrameMarkColor);
    m_painter.DrawLine(kAxisWidth, h - kLabelBand, w, h - kLabelBand, 2.0, kFrameMarkColor);
    CurveTransform();
  }
  double first, last;
  VisibleFrames(first, last);
  if (!(last > first)) return;
  int step;
  double start;
  GridStep(first, last, step, start);
  const double y = m_compact ? h - 12 : h - 22;
  char text[32];
  // The same GridStep result as in DrawFrameMarks, so every label belongs to a grid line.
  for (double f = start; f < last; f += step) {
    if (f < 0.0) continue;
    const double x = m_zoom_x * f + m_x0;
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(f));
    if (m_compact) {
      DrawText(x + 6, y - 5, text);
    } else if (x >= kAxisWidth) {
      // Labels left of the axis are dropped, because that margin holds the value labels.
      DrawText(x, y, text);
    }
  }
}

void TimelineBase::DrawValueAxis() {
  if (m_curves.empty()) return;
  const double h = m_view.height;
  // These are values with the sign turned, since rows grow downwards: t0 belongs to the top row
  // and t1 to the bottom. With m_y0 = 285 and zoom 45, t0 is about -6.33, so the top row stands
  // for value 6.33.
  const double t0 = -m_y0 / m_zoom_y;
  const double t1 = (h - m_y0 - 1.0) / m_zoom_y;
  const double span = t1 - t0;

  double step = 10000.0;
  bool found = false;
  // Tries steps from small to large, 0.000025, 0.00005, 0.0001, 0.00025 and so on, and takes the
  // first that divides the span into fewer than ten parts. A span of 5.3 passes over 0.25 and 0.5
  // (10.6 parts) and takes 1. If none fits, the last one tried, 10000, remains.
  for (int n = 3; n >= -5 && !found; --n) {
    for (double m : {0.25, 0.5, 1.0}) {
      step = m / std::pow(10.0, n + 1);
      if (span / step < 10.0) {
        found = true;
        break;
      }
    }
  }
  const double magnitude = std::fabs(span);
  const char* const format = magnitude < 0.01  ? "%.5f"
                             : magnitude < 0.1 ? "%.4f"
                             : magnitude < 1   ? "%.3f"
                             : magnitude < 10  ? "%.2f"
                             : magnitude < 100 ? "%.1f"
                                               : "%.0f";

  // The first curve decides for the whole axis. Key frames have no values to label, so the
  // object's name is shown instead, cut to 31 characters.
  const TimelineCurve& head = m_curves.front();
  if (head.style == eCurveStyleKeyFrames) {
    if (head.param > 0) {
      if (VertexObject* object = FindVertexObject(head.param)) {
        DrawText(15, m_y0 - 30, object->GetName().substr(0, 31));
      }
    }
    return;
  }

  // A mix of both units: pixels across, so that ticks stay at the axis, and values down. Ticks
  // carry the turned sign, so they are passed as -tick.
  PainterTarget& t = m_painter.Target();
  t.offset_x = 0.0;
  t.scale_x = 1.0;
  t.offset_y = m_y0 - 0.5;
  t.scale_y = -m_zoom_y;
  char text[64];
  // Ticks at whole multiples of the step (no drift from repeated adding); at most one per
  // row, so a huge span cannot make the loop run away.
  const double k0 = std::floor(t0 / step);
  for (int k = 0; k <= static_cast<int>(h) + 1; ++k) {
    const double tick = (k0 + k) * step;
    // The first tick may lie above the view, because k0 is rounded down. The loop ends at the
    // label band or past the bottom row, whichever comes first.
    if (!(tick < t1) || m_zoom_y * tick + m_y0 > h - kLabelBand) break;
    m_painter.DrawLine(kAxisWidth, -tick, kAxisWidth + 6, -tick, 0.5, kGridColor);
    // Negating a zero tick would give minus zero, which would be printed with a minus sign.
    const double value = tick == 0.0 ? 0.0 : -tick;
    std::snprintf(text, sizeof text, format, value);
    DrawText(15, m_zoom_y * tick + m_y0 - 10, text);
  }
  CurveTransform();
}

void TimelineBase::DrawRubberBand() {
  const TimelineRect& r = m_band_rect;
  auto px = [&](double f) { return m_zoom_x * f + m_x0 - 0.5; };
  auto py = [&](double v) { return -m_zoom_y * v + m_y0 - 0.5; };
  // The band's corners are in frames and values and may come in any order, depending on how it was
  // dragged. Sorting them in pixels gives the fill a positive width and height.
  const double x0 = std::min(px(r.frame0), px(r.frame1)), x1 = std::max(px(r.frame0), px(r.frame1));
  const double y0 = std::min(py(r.value0), py(r.value1)), y1 = std::max(py(r.value0), py(r.value1));
  PixelTransform();
  // A band without width or height has no area to fill and shows as an outline only.
  if (r.frame1 != r.frame0 && r.value1 != r.value0) {
    m_painter.FillRect(x0, y0, x1 - x0, y1 - y0, 0x20303030);
  }
  // The two patterns are bitwise complements, so the black outline falls into the gaps of the
  // white one and the band shows on light and dark alike.
  m_painter.DrawRect(x0, y0, x1, y1, 1.0, 0xffffffff, 3, 0x5555);
  m_painter.DrawRect(x0, y0, x1, y1, 1.0, 0xff000000, 3, 0xaaaa);
  CurveTransform();
}

}  // namespace uic
