// The pointer and key events the widget forwards: selecting, dragging selected vertices,
// features and scene objects, drawing masks and lines, adding features, navigating both
// views, and the display and tool keys.
#include <cmath>

#include "foundation/runtime/notify.h"
#include "foundation/runtime/uid_registry.h"
#include "foundation/tracks/bit_mask.h"
#include "interaction/controller.h"
#include "interaction/meta_ctracker.h"
#include "interaction/undo_commands.h"
#include "interaction/viewer_base.h"
#include "scene/objects/nhs_object_handle.h"
#include "scene/objects/nhs_object_scene.h"
#include "scene/render/selection_render.h"
#include "scene/scene.h"
#include "tracking/objects/vertex_object_pool.h"

namespace uic {

namespace {

constexpr uint32_t kUserFeature = 0x08, kKeyFeature = 0x10;

// Margin in view pixels around a band when it is redrawn. It grows with the zoom and is truncated:
// zoom 1 gives 6, zoom 2 gives 12. A zoom of 0 counts as 1.
int BandMargin(double zoom) {
  return static_cast<int>((zoom == 0.0 ? 1.0 : zoom) * 5.5 + 1.0);
}

}  // namespace

// A held character key suspends selecting and dragging, so that left-button motion reaches
// Navigate. Codes above 255, such as a lone Shift or Ctrl or the arrows from 256, do not count as
// tools.
bool ViewerBase::InToolMode() const {
  return m_key >= 1 && m_key <= 255;
}

// True only when a tracker is set and is not tracking. While it tracks, pan and zoom are already
// handled here, so a caller has to return at once on false and must not navigate again.
bool ViewerBase::PointerMayEdit(const char* where) {
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    Notify(2, "ViewerBase::%s: tracker not set!", where);
    return false;
  }
  if (tracker->IsTracking()) {
    // The tracking thread writes the data: the pointer only navigates.
    if (DragPanZoom()) Redraw();
    return false;
  }
  return true;
}

// Gives the position in the coordinates that features, mask points and line points are stored in,
// not in those of the display. ToStored changes both values in place, so it needs x and y
// converted first.
void ViewerBase::StoredImagePosition(int x, int y, double& ix, double& iy) {
  ix = ViewToImageX(x);
  iy = ViewToImageY(y);
  ToStored(ix, iy);
}

bool ViewerBase::MouseClickEvent(uint8_t button, int x, int y) {
  Notify(5, "ViewerBase::MouseClickEvent: (1) button %ld, x,y %ld,%ld", long(button), long(x),
         long(y));
  // Press position and last position start out equal; MouseMoveEvent compares them to recognise
  // the first motion of a drag.
  m_mouse_x = m_press_x = static_cast<int16_t>(x);
  m_mouse_y = m_press_y = static_cast<int16_t>(y);
  m_button = button;
  ViewerState* state = CurrentState();
  if (state == nullptr) return false;
  // Comes before the edit check, so a click activates this viewer even while the tracker is
  // running.
  m_controller->SetActiveViewer(this);
  if (!PointerMayEdit("MouseClickEvent")) return false;
  if (state->m_mode == 1 && button == 2) {
    if (IsCtrlDown()) {
      SetCursorShape(6);
    } else if (IsShiftDown()) {
      SetCursorShape(4);
    } else if (ActiveObserver().m_type == 0) {
      SetCursorShape(8);
    }
  }
  m_drag_started = false;
  // Other buttons and held tool keys only navigate; the set-up below is for a plain left press.
  if (button != 1 || InToolMode()) return false;
  const double ix = ViewToImageX(x), iy = ViewToImageY(y);
  // The selection starts as a single point in image coordinates. The rubber band holds the
  // matching area in view pixels, and the select calls take both.
  m_select_rect[0] = m_select_rect[2] = ix;
  m_select_rect[1] = m_select_rect[3] = iy;

  // Pressed on something selectable that is not selected: it is picked at once.
  auto picks_unselected = [&] {
    return !IsSelectedObjectAt(x, y) && IsObjectAt(x, y) && !IsSelectedObjectAGizmo(x, y);
  };
  if (m_selection_tool == eSelectionToolRectangle) {
    m_rubber_band.Init(x, y, 0);
    // The two low bits tell which band is being drawn; both are cleared first, so that no other
    // shape stays set.
    m_interaction = (m_interaction & ~3) | kInteractionRectangle;
    if (picks_unselected()) {
      // Deselecting has to come before the pick, or it would drop the object just picked. Shift
      // keeps the old selection and adds to it.
      if (!IsShiftDown()) m_controller->DeselectAll(true);
      RectangleSelect(m_rubber_band, m_select_rect, true);
    }
  } else if (m_selection_tool == eSelectionToolCircle) {
    m_rubber_band.Init(x, y, 12);
    m_interaction = (m_interaction & ~3) | kInteractionCircle;
    CircleSelect(m_rubber_band, m_select_rect, true);
  } else {
    m_rubber_band.Init(0, 0, 0);
    m_interaction &= ~3;
    if (picks_unselected() && !IsShiftDown()) m_controller->DeselectAll(true);
  }
  // Tested after the pick above, so one press may select an object and begin to drag it. While a
  // mask or line is drawn a click places points, so no drag starts.
  if ((m_interaction & (kInteractionMask | kInteractionLine)) == 0 && IsSelectedObjectAt(x, y)) {
    m_interaction &= ~3;
    m_drag_started = true;
  }
  Scene* scene = m_controller->GetScene();
  if (scene != nullptr && UIDRegistry::Instance().AnySelected()) {
    // The picker takes view pixels; the render context holds the projection centre.
    if (state->m_mode != 0 && state->m_mode != 1) {
      Notify(2, "ViewerBase::MouseClickEvent: bad view mode %d", state->m_mode);
    }
    m_gizmo_handle = 0;
    const int32_t id = PickObjectAt(m_render_context, scene, x, y);
    // Id 0 means nothing was hit. A hit on something other than a gizmo handle leaves the
    // selection or drag prepared above as it is.
    const UIDBase* hit = id != 0 ? UIDRegistry::Instance().GetObject(id) : nullptr;
    if (hit != nullptr && hit->GetUIDType() == UID_TYPE_GIZMO_HANDLE &&
        scene->GetGizmo() != nullptr) {
      m_gizmo_handle = scene->GetGizmo()->PickPart(id);
      m_interaction &= ~3;
      // A handle wins over dragging the selection: with m_drag_started false, MouseMoveEvent takes
      // the branch that calls DragGizmo.
      m_drag_started = false;
      Redraw();
    }
  }
  return false;
}

bool ViewerBase::MouseMoveEvent(uint8_t button, int x, int y) {
  // Has to be read before the last position is overwritten below. It is true while that position
  // is still the press position, and it decides when the undo command of a drag is pushed.
  const bool first_motion = m_press_x == m_mouse_x && m_press_y == m_mouse_y;
  const int16_t previous_x = m_mouse_x, previous_y = m_mouse_y;
  // The step is measured from the previous event, not from the press: moves from 100 to 110 and
  // then to 114 give 10 and 4. Summing the steps gives the whole motion.
  m_mouse_dx = static_cast<int16_t>(x - m_mouse_x);
  m_mouse_dy = static_cast<int16_t>(y - m_mouse_y);
  m_mouse_x = static_cast<int16_t>(x);
  m_mouse_y = static_cast<int16_t>(y);
  if (!PointerMayEdit("MouseMoveEvent")) return false;
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    Notify(2, "ViewerBase::MouseMoveEvent: scene not set");
    return false;
  }
  ViewerState* state = CurrentState();
  if (state == nullptr) return false;
  // Line points come in pairs, so an odd count means that a line has its start but not yet its
  // end.
  const bool drawing_line =
      (m_interaction & kInteractionLine) != 0 && m_line_points.size() % 2 == 1;
  // With no button down, a mask or line being drawn still needs a redraw to follow the pointer.
  if (button == 0 && (drawing_line || (m_interaction & kInteractionMask) != 0)) {
    Redraw();
    return false;
  }
  if (button == 1 && !InToolMode() && !m_drag_started) {
    NHSObject* selected = FindSceneObject(scene->GetSelectedId());
    if (m_gizmo_handle != 0 && selected != nullptr) {
      // Pushed before DragGizmo changes the object, while its transform is still the one that undo
      // has to bring back.
      if (first_motion) PushCommand(new SceneObjectTransformCmd(selected));
      DragGizmo(m_render_context.GetRenderView(), m_mouse_dx, m_mouse_dy, m_gizmo_handle, selected);
      if (scene->GetGizmo() != nullptr)
        scene->GetGizmo()->SetModes(m_gizmo_rotate, m_gizmo_scale, m_gizmo_translate);
      m_controller->UpdateViewers();
      return false;
    }
    m_select_rect[2] = ViewToImageX(x);
    m_select_rect[3] = ViewToImageY(y);
    m_rubber_band.Update(x, y);
    // The circle selects at every move, while the rectangle only redraws here and selects again on
    // release. The lasso redraws the whole view; for a rectangle the band and its margin are
    // enough.
    if (m_selection_tool == eSelectionToolCircle) {
      CircleSelect(m_rubber_band, m_select_rect, true);
    } else if (m_selection_tool == eSelectionToolLasso) {
      Redraw();
    } else {
      RedrawRect(m_rubber_band, BandMargin(m_zoom));
    }
    return false;
  }
  if (button == 1 && !InToolMode()) {
    // Reached when m_drag_started is set. Selection and band collapse to the pointer, so the
    // release selects around the end point and does not sweep the whole path of the drag.
    m_select_rect[0] = m_select_rect[2] = ViewToImageX(x);
    m_select_rect[1] = m_select_rect[3] = ViewToImageY(y);
    m_rubber_band.Init(x, y, 0);
    if (state->m_mode == 0) {
      DragSelection(first_motion, previous_x, previous_y);
    } else if (state->m_mode != 1) {
      Notify(2, "ViewerBase::MouseMoveEvent: scene select, bad viewing mode %d", state->m_mode);
    }
    return false;
  }
  Navigate(button);
  return false;
}

// Moves the selected vertices and user features by the last pointer step, in image mode only. The
// step is in view pixels, so it is divided by the zoom, and horizontally by the aspect scale too:
// 10 pixels at zoom 2 and aspect 1 are 5 image units.
void ViewerBase::DragSelection(bool first_motion, int previous_x, int previous_y) {
  const int flags = CurrentState()->m_flags;
  MetaCTracker* tracker = m_controller->GetCTracker();
  bool moved = false, features_moved = false;
  if ((flags & (eShowMasks | eShowLines | eShowFocalGizmos)) &&
      m_controller->HasSelectedVertices()) {
    double dx = m_mouse_dx / (m_zoom * m_aspect_scale), dy = m_mouse_dy / m_zoom;
    if (flags & eShowUndistorted) {
      // In the undistorted display the same pixel step can mean a different stored step from place
      // to place, so both end points are converted and then subtracted.
      double x0, y0, x1, y1;
      StoredImagePosition(previous_x, previous_y, x0, y0);
      StoredImagePosition(m_mouse_x, m_mouse_y, x1, y1);
      dx = x1 - x0;
      dy = y1 - y0;
    }
    // The vertex command must be pushed before the vertices move. Later moves of the drag push
    // none, so that they belong to the same undo step.
    if (first_motion) PushCommand(new VertexObjectPoolCmd(&tracker->GetVertexObjectPool(), 1));
    m_controller->MoveSelectedVertices(dx, dy);
    m_interaction &= ~3;
    m_controller->SetModified(true);
    moved = true;
  }
  if (flags & (eShowUserFeatures | eShowAnchors)) {
    std::vector<UIDBase*> selected;
    UIDRegistry::Instance().CollectSelected(selected, UID_TYPE_FEATURE_POINT_2D,
                                            UID_TYPE_FEATURE_POINT_2D);
    for (UIDBase* entry : selected) {
      auto* f = dynamic_cast<FeaturePoint2D*>(entry);
      // A selected feature without the user flag stays where it is.
      if (f == nullptr || !f->TestFlags(kUserFeature)) continue;
      // Features are shown where the display puts them: the motion is measured there.
      double x = f->x, y = f->y;
      ToDisplayed(x, y);
      x += m_mouse_dx / (m_zoom * m_aspect_scale);
      y += m_mouse_dy / m_zoom;
      ToStored(x, y);
      f->x = x;
      f->y = y;
      // The flags are set before the interpolation call, so that it can see the moved feature as a
      // key.
      f->SetFlags(kUserFeature | kKeyFeature);
      m_interaction &= ~3;
      m_controller->UpdateTrackInterpolation(f, true);
      // Unlike the vertices above, features get no undo command here, so the change is only marked
      // as a modification.
      m_controller->SetModifiedWithoutUndo();
      features_moved = true;
    }
  }
  if ((flags & eShowLines) && (m_interaction & kInteractionLine) && m_line_points.size() % 2 == 1) {
    m_line_band.Update(m_mouse_x, m_mouse_y);
    RedrawRect(m_line_band, 1);
  } else if (moved || features_moved) {
    // Redraws once after the loops, however many features moved. The selection signal goes out for
    // moved features but not for moved vertices alone.
    m_controller->UpdateViewers();
    if (features_moved) m_controller->EmitSelectionChanged();
  }
}

// Takes the motion that neither selects nor drags. In scene mode the steps are summed in
// m_observer_drag until drawing applies and clears them, or they change the distance at once; in
// image mode DragPanZoom tells whether a redraw is needed.
void ViewerBase::Navigate(uint8_t button) {
  const ViewerState* state = CurrentState();
  if (state->m_mode == 1) {
    ObserverView& view = ActiveObserver();
    const double D = view.m_distance;
    bool acted = false;
    if (button == 2 || button == 3) {
      if (IsShiftDown()) {
        // The step grows with the distance, so that a far scene does not lag behind the pointer:
        // 10 pixels at distance 500 add 5.
        m_observer_drag[3] += m_mouse_dx * D * 0.001;
        m_observer_drag[4] += m_mouse_dy * D * 0.001;
        acted = true;
      } else if (IsCtrlDown()) {
        m_observer_drag[2] += m_mouse_dy;
        // Button 2 turns the observer by itself and button 3 only with Alt; other observer types
        // than 0 are not turned. Shift and Ctrl are tested first and win over this.
        acted = true;
      } else if ((button == 2 || IsAltDown()) && view.m_type == 0) {
        m_observer_drag[0] += m_mouse_dy;
        m_observer_drag[1] += m_mouse_dx;
        acted = true;
      }
    } else if (button == 1) {
      // 0.025 x 0.1 as the product rounds, not the literal 0.0025.
      constexpr double kDistanceStep = 0.0025000000000000005;
      switch (m_tool) {
        case 1:
          SetCursorShape(5);
          m_observer_drag[3] += m_mouse_dx;
          m_observer_drag[4] += m_mouse_dy;
          acted = true;
          break;
        case 2: {
          // The added 200 keeps the step from vanishing at distance 0. At D = 200, 10 pixels to
          // the right add 400 x 10 x 0.0025 = 10. The vertical step then starts from the new d, so
          // the order of the two lines affects the result.
          double d = D + (D + 200.0) * m_mouse_dx * kDistanceStep;
          d = d - (d + 200.0) * m_mouse_dy * kDistanceStep;
          view.SetDistance(d);
          acted = true;
          break;
        }
        case 3:
          if (view.m_type == 0) {
            m_observer_drag[0] += m_mouse_dy;
            m_observer_drag[1] += m_mouse_dx;
          }
          acted = true;
          break;
        case 4:
          m_observer_drag[2] += m_mouse_dx + m_mouse_dy;
          acted = true;
          break;
        default:
          break;
      }
    }
    if (acted) {
      m_view_changed = true;
      Redraw();
    }
    return;
  }
  if (state->m_mode != 0) {
    Notify(2, "ViewerBase::MouseMoveEvent: bad viewing mode %d", state->m_mode);
  }
  if (DragPanZoom()) Redraw();
}

bool ViewerBase::MouseReleaseEvent(uint8_t button, int x, int y) {
  m_button = 0;
  m_mouse_x = static_cast<int16_t>(x);
  m_mouse_y = static_cast<int16_t>(y);
  if (!PointerMayEdit("MouseReleaseEvent")) return false;
  m_interaction &= ~3;
  // While the '1' key is still held, the release only restores the cursor that the key press had
  // set; Navigate changed it to 5 during the drag.
  if (m_cursor_shape == 5 && m_key == '1') {
    SetCursorShape(4);
    return false;
  }
  ViewerState* state = CurrentState();
  if (button != 1) {
    if (state != nullptr && state->m_mode == 1 && !m_scene_moved &&
        (m_manip_mode == eManipGroundGrid || m_manip_mode == eManipScene)) {
      // Once set, the flag keeps later releases from redrawing here again.
      m_scene_moved = true;
      m_view_changed = true;
      Redraw();
    }
    return false;
  }
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    Notify(2, "ViewerBase::MouseReleaseEvent: scene not set");
    return true;
  }
  // A finished gizmo drag returns before the selection code; otherwise the release could deselect
  // the object just moved.
  if (m_gizmo_handle != 0) {
    m_gizmo_handle = 0;
    if (scene->GetGizmo() != nullptr) scene->GetGizmo()->PickPart(0);
    Redraw();
    return false;
  }
  // The old selection is cleared before the new one is made below. Shift adds to it, a drag keeps
  // what it moved, and the circle has already selected during the motion, so these cases skip the
  // clearing.
  if (!IsShiftDown() && !m_drag_started && m_selection_tool != eSelectionToolCircle &&
      m_tool == 0) {
    m_controller->DeselectAll(false);
    UIDRegistry::Instance().SelectTypeRange(false, 1, 39);
  }
  // Stays 0 while a tool key is held. ReleaseInImage reads 0 as nothing selected, which is what
  // lets a Ctrl click add a feature.
  int n = 0;
  if (!InToolMode()) {
    if (m_selection_tool == eSelectionToolRectangle) {
      m_select_rect[2] = ViewToImageX(x);
      m_select_rect[3] = ViewToImageY(y);
      m_rubber_band.Update(x, y);
      n = RectangleSelect(m_rubber_band, m_select_rect, true);
    } else if (m_selection_tool == eSelectionToolCircle) {
      n = CircleSelect(m_rubber_band, m_select_rect, true);
      m_controller->EmitSelectionChanged();
      m_interaction &= ~kInteractionCircle;
    } else {
      n = LassoSelect(true);
      m_controller->EmitSelectionChanged();
    }
  }
  if (state == nullptr) return false;
  if (state->m_mode == 1 && !m_scene_moved) {
    m_scene_moved = true;
    m_view_changed = true;
    Redraw();
    return false;
  }
  if (state->m_mode == 0 || state->m_mode == 1) ReleaseInImage(n, x, y);
  Redraw();
  return false;
}

// Finishes a left release once the selection is made. In image mode the edits are tried in order
// and each one returns, so a click does at most one of them. If none applies, a non-empty
// selection sets the lock view anchor, which is also all that happens in scene mode.
void ViewerBase::ReleaseInImage(int selected, int x, int y) {
  MetaCTracker* tracker = m_controller->GetCTracker();
  double ix = 0.0, iy = 0.0;
  StoredImagePosition(x, y, ix, iy);
  const bool vertex_selected = m_controller->HasSelectedVertices();
  const bool drawing_mask = (m_interaction & kInteractionMask) != 0;
  if (CurrentState()->m_mode == 0) {
    if (selected == 0 && m_edit_mode == eEditManualFeatures && IsCtrlDown()) {
      m_add_fpoint2d.Emit(ix, iy, m_image.Get(), tracker);
      m_controller->UpdateViewers();
      m_controller->SetModifiedWithoutUndo();
      return;
    }
    // A click that leaves a vertex selected places no point, because selecting the first mask
    // point is how the next branch recognises that the mask is to be closed.
    if (drawing_mask && !vertex_selected) {
      if (IsCtrlDown()) {
        RemoveLastMaskPoint();
      } else {
        AppendMaskPoint({ix, iy, 0.0});
      }
      m_controller->UpdateViewers();
      return;
    }
    if (drawing_mask && !m_mask_points.empty() &&
        UIDRegistry::Instance().IsSelected(m_mask_points.front().GetUID())) {
      m_controller->SetInfoText(Controller::eInfoEditHint, "");
      ClosePolygonMask();
      m_controller->UpdateViewers();
      return;
    }
    // The bit set by the 'i' key is used up by one click, so each further vertex needs the key
    // again.
    if (!drawing_mask && (m_interaction & kInteractionInsertVertex)) {
      InsertMaskVertex({ix, iy, 0.0});
      m_interaction &= ~kInteractionInsertVertex;
      m_controller->UpdateViewers();
      return;
    }
    // With an odd count this click is the end of the line and closes it; with an even count the
    // branch below takes it as a start.
    if ((m_interaction & kInteractionLine) && m_line_points.size() % 2 == 1) {
      if (m_image) {
        m_line_band.Init(x, y, 0);
        AppendLinePoint({ix, iy, 0.0});
        m_controller->SetInfoText(Controller::eInfoEditHint, "");
        CloseReferenceLine();
        m_message.Emit(*this, eReferenceLineClosed);
      }
      Redraw();
      return;
    }
    if (m_interaction & kInteractionLine) {
      if (m_image) AppendLinePoint({ix, iy, 0.0});
      Redraw();
      return;
    }
  }
  // A click on empty space leaves the previous anchor in place.
  if (selected == 0) return;
  m_lock_view_anchor.SetFromSelected2DFeatures();
  if (m_lock_view_anchor.SetFromScene(m_controller->GetScene())) {
    const vm::Vector3& p = m_lock_view_anchor.m_position;
    Notify(5,
           "ViewerBase::MouseReleaseEvent: got new 3D lock view anchor (%.1f,%.1f,%.1f) from "
           "selected 3D points",
           p.x, p.y, p.z);
  }
}

bool ViewerBase::KeyPressEvent(int key) {
  Notify(5, "ViewerBase::KeyPressEvent: %d, '%c'", key, char(key & 0xFF));
  // Drops the repeats of a held key, so one press acts once. The same key works again only after
  // another key or its release has changed m_key.
  if (key == m_key) return false;
  m_key = key;
  ViewerState* state = CurrentState();
  if (state == nullptr) return false;
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    Notify(2, "ViewerBase::KeyPressEvent: scene not set");
    return false;
  }
  const bool in_scene = state->m_mode == 1;
  // Step of the arrow keys in an image, truncated: a width of 720 gives 21.6 and so 21.
  const int step = m_image ? static_cast<int>(m_image->GetWidth() * 0.03f) : 20;
  ObserverView& view = ActiveObserver();
  // A case that clears this has used up the key. Otherwise ModeKey gets it after the switch, where
  // the edit mode may give it a further meaning.
  bool mode_keys = true;
  auto flags_changed = [&] { m_message.Emit(*this, eDisplayFlagsChanged); };
  // Steps the display bits of mask to their next combination and shows it.
  auto cycle_flags = [&](uint32_t mask) {
    BitMask bits(static_cast<uint32_t>(state->m_flags));
    // With mask 0x4C the bits run 0x0, 0x4, 0x8, 0xC, 0x40, 0x44, 0x48, 0x4C and back to 0x0; bits
    // outside the mask keep their values.
    bits.CycleBits(mask);
    state->m_flags = static_cast<int>(bits.GetFlags());
    flags_changed();
    scene->UpdateObjectFlags(state->m_mode, bits.GetFlags());
    Redraw();
    mode_keys = false;
  };
  // Keys typed with Shift carry the Shift bit: they are matched on the character.
  const int code = (key & ~0xFF) == kKeyShift ? key & 0xFF : key;
  switch (code) {
    case 27:
      if (!m_mask_points.empty()) {
        m_mask_points.clear();
        m_interaction &= ~kInteractionMask;
        Redraw();
        m_controller->EmitObjectPoolChanged();
      }
      break;
    case '+':
    case '-':
      if (in_scene) {
        const double D = view.m_distance;
        // The step is 2.5 percent of the distance plus 200: from 200, '+' gives 200 - 400 x 0.025
        // = 190 and '-' gives 210.
        view.SetDistance(code == '+' ? D - (D + 200.0) * 0.025 : D + (D + 200.0) * 0.025);
        m_view_changed = true;
      } else {
        // The two factors are inverses, so '-' after '+' asks for the earlier zoom again.
        ZoomBy(code == '+' ? 1.1 : 1.0 / 1.1);
      }
      Redraw();
      mode_keys = false;
      break;
    case '1':
      if (m_tool != 1) {
        m_tool = 1;
        SetCursorShape(4);
        Redraw();
      }
      break;
    case '2':
      m_tool = 2;
      SetCursorShape(3);
      Redraw();
      break;
    case '3':
    case '4':
      if (in_scene) {
        m_tool = code - '0';
        SetCursorShape(code == '3' ? 8 : 6);
        Redraw();
      }
      break;
    case 'V':
      m_message.Emit(*this, eKeyShiftV);
      mode_keys = false;
      break;
    case 'a':
      if (in_scene) {
        // Only requests the next of four observer types, with 3 wrapping to 0; m_observer is not
        // changed here.
        m_observer_type_requested.Emit(static_cast<ObserverViewType>((m_observer + 1) % 4));
        Redraw();
        mode_keys = false;
      }
      break;
    case 'd':
      cycle_flags(0x4C);
      break;
    case 'e':
      state->m_flags ^= eShow3DLines;
      flags_changed();
      Redraw();
      mode_keys = false;
      break;
    case 'f':
      if (!in_scene) cycle_flags(0xA00);
      break;
    case 'g':
      state->m_flags ^= eShowImageGrid;
      flags_changed();
      state->m_flags ^= 0x1000000;
      flags_changed();
      Redraw();
      mode_keys = false;
      break;
    case 'h':
      if (!in_scene) {
        state->m_flags ^= eShowUndistorted;
        flags_changed();
        Redraw();
        mode_keys = false;
      }
      break;
    case 'r':
      // The whole reset: observer, zoom and pan, selection (the view's own reset, which
      // the controller also calls for a new sequence, keeps the selection).
      ResetObserver();
      ResetView();
      m_controller->DeselectAll(false);
      if (m_manip_mode == eManipGroundGrid) m_scene_moved = true;
      Redraw();
      mode_keys = false;
      break;
    case 'v':
      m_message.Emit(*this, eKeyV);
      Redraw();
      mode_keys = false;
      break;
    case 'x':
      if (in_scene) {
        const int next = m_manip_mode == eManipWorld        ? eManipGroundGrid
                         : m_manip_mode == eManipGroundGrid ? eManipScene
                         : m_manip_mode == eManipScene      ? eManipWorld
                                                            : m_manip_mode;
        m_manip_mode_requested.Emit(static_cast<SceneManipMode>(next));
        Redraw();
        mode_keys = false;
      }
      break;
    case 'y':
      if (m_edit_mode == eEditAutoFeatures || m_edit_mode == eEditTestScene ||
          m_edit_mode == eEditManualFeatures) {
        ToggleSelectionTool();
        m_selection_tool_changed.Emit(static_cast<SelectionTool>(m_selection_tool));
      }
      break;
    case 256:
    case 257:
    case 258:
    case 259: {
      // Codes 256 and 257 act on x, 258 and 259 on y, and the even ones go in the negative
      // direction. An image moves by step, the observer by a bare 1.
      const int sign = (code == 256 || code == 258) ? -1 : 1;
      const bool horizontal = code == 256 || code == 257;
      if (in_scene) {
        m_observer_drag[horizontal ? 3 : 4] += sign;
        m_view_changed = true;
      } else {
        (horizontal ? m_offset_x : m_offset_y) += sign * step;
      }
      Redraw();
      mode_keys = false;
      break;
    }
    case 264:
      m_controller->DeleteSelection();
      mode_keys = false;
      break;
    // Ctrl+Y and Ctrl+Z arrive as control characters on top of the Ctrl bit: 2048 + 25 = 2073 and
    // 2048 + 26 = 2074. Ctrl plus the letter code itself is another value and does not match.
    case kKeyCtrl + 0x19:
      RedoLastCommand();
      break;
    case kKeyCtrl + 0x1A:
      UndoLastCommand();
      break;
    default:
      break;
  }
  if (mode_keys) ModeKey(code);
  return false;
}

// Handles the keys whose meaning depends on the edit mode. The Shift bit is already removed, so
// 'S' and 's' differ by their character alone.
void ViewerBase::ModeKey(int key) {
  const int c = key;
  switch (m_edit_mode) {
    case eEditLensDistortion:
      if (c == 'l') AddReferenceLine();
      break;
    case eEditTestScene:
      if (c == 'A') m_viewer_activated.Emit(this);
      if (c == 'S') AddSceneObject(0);
      if (c == 's') AddSceneObject(1);
      if (c == 'p') AddSceneObject(2);
      break;
    case eEditManualFeatures:
      if (IsCtrlDown()) SetCursorShape(10);
      break;
    case eEditMask:
      if (c == 'c') {
        ClosePolygonMask();
        m_controller->UpdateViewers();
      } else if (c == 'i') {
        // Only arms the insertion; the vertex is added by ReleaseInImage at a later click.
        m_interaction |= kInteractionInsertVertex;
      } else if (c == 'm') {
        BeginPolygonMask();
      }
      break;
    // Listed so that modes without keys of their own do not end in the notice below.
    case eEditAutoFeatures:
    case eEditExport:
    case eEditSequence:
      break;
    default:
      Notify(2, "ViewerBase::KeyPressEvent: unkown edit mode %d", m_edit_mode);
      break;
  }
}

}  // namespace uic
