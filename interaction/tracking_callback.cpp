#include "interaction/tracking_callback.h"

#include <algorithm>

#include "foundation/runtime/notify.h"

namespace uic {

TrackingCallback::TrackingCallback(TrackingCallbackOwner* owner) : m_owner(owner) {
  if (owner == nullptr) Notify(1, "TrackingCallback::TrackingCallback: camera tracking panel null");
}

void TrackingCallback::Reset(int frames) {
  m_expected_work = 0.0;
  m_done_work = 0.0;
  m_planned_work = 0.0;
  m_base_fraction = 0.0;
  m_base_remaining = 0.0;
  m_done_since_base = 0.0;
  SetCancel(false);
  m_display_kind = eDisplayNone;
  const double m = frames;
  m_weight_2d = 1.0;
  m_weight_camera = 1.0 + 0.005 * m;
  m_weight_refinement = (1.0 + 0.001 * m) * m * 0.05;
  m_weight_search_start = m_weight_camera * m;
  m_weight_focal_trial = 0.1 * m_weight_search_start;
}

double TrackingCallback::ExpectedWork(int mask, int frames, int reports) const {
  const double n = static_cast<unsigned>(frames);
  double work = 0.0;
  if (mask & 0x07) work += m_weight_2d * n;
  if (mask & 0x18) work += m_weight_camera * n;
  // The final estimation places every frame's camera again.
  if (mask & 0x20) work += m_weight_camera * n;
  if (mask & 0x40) work += m_weight_refinement * static_cast<unsigned>(reports);
  return work;
}

void TrackingCallback::AddExpectedWork(int mask, int frames, int reports) {
  const double work = ExpectedWork(mask, frames, reports);
  m_expected_work += work;
  m_planned_work += work;
  m_base_remaining += work;
}

double TrackingCallback::StepWeight(int type) const {
  switch (type) {
    case kStepSearchStart:
      return m_weight_search_start;
    case kStepFocalTrial:
      return m_weight_focal_trial;
    default:
      return 0.0;
  }
}

double TrackingCallback::Fraction() const {
  // Nothing left of the plan: done once anything was done beyond it.
  if (!(m_base_remaining > 0.0)) return m_done_since_base > 0.0 ? 1.0 : m_base_fraction;
  return m_base_fraction + (1.0 - m_base_fraction) * m_done_since_base / m_base_remaining;
}

void TrackingCallback::Rebase(double remaining) {
  m_base_fraction = std::clamp(Fraction(), 0.0, 1.0);
  m_base_remaining = remaining;
  m_done_since_base = 0.0;
}

void TrackingCallback::Report() {
  if (m_expected_work == 0.0) return;
  m_owner->SendProgressMsg(std::clamp(Fraction(), 0.0, 0.99));
}

void TrackingCallback::ExpectSteps(int type, int count) {
  const double work = StepWeight(type) * count;
  if (work < 0.0) {
    // Announced, not to run: done.
    m_done_work -= work;
    m_done_since_base -= work;
    Report();
    return;
  }
  if (!(work > 0.0)) return;
  m_expected_work += work;
  // What is done stays done: the new work joins what remains.
  Rebase(std::max(m_base_remaining - m_done_since_base, 0.0) + work);
}

void TrackingCallback::CompleteWorkUpTo(double work) {
  if (work > m_done_work) m_done_work = work;
  const double remaining = std::max(m_planned_work - work, 0.0);
  const double now = std::max(m_base_remaining - m_done_since_base, 0.0);
  if (remaining < now && m_base_remaining > 0.0) {
    // At the rate the work remaining moved the progress.
    const double fraction = 1.0 - (1.0 - m_base_fraction) * remaining / m_base_remaining;
    m_base_fraction = std::clamp(fraction, 0.0, 1.0);
    m_base_remaining = remaining;
    m_done_since_base = 0.0;
  }
  Report();
}

void TrackingCallback::ReportFinished() {
  m_owner->SendProgressMsg(1.0);
}

void TrackingCallback::UpdateVisualisation(int type, int image) {
  Notify(5, "TrackingCallback::UpdateVisualisation: processing step type: %ld, image index: %ld",
         static_cast<long>(type), static_cast<long>(image));
  const bool show = m_show_frames && image >= 0;
  double work = 0.0;
  switch (type) {
    case 0:
    case 1:
      if (show && m_display_kind == eDisplay2D) m_owner->SetDesiredFrame(image);
      work = m_weight_2d;
      break;
    case 3:
    case 4:
      if (show && m_display_kind == eDisplayCamera) m_owner->SetDesiredFrame(image);
      work = m_weight_camera;
      break;
    case 5:
      work = m_weight_refinement;
      break;
    default:
      work = StepWeight(type);
      break;
  }
  m_done_work += work;
  m_done_since_base += work;
  Report();
}

}  // namespace uic
