// The tracker as the description of its image sequence: taking a new image list, deriving
// the description from the first image, applying the user's changes, and the export limit.
#include <cmath>
#include <iterator>

#include "foundation/camera/known_image_format.h"
#include "foundation/runtime/notify.h"
#include "image/image_cache.h"
#include "image/packed_string_list.h"
#include "interaction/meta_ctracker.h"
#include "interaction/undo_commands.h"
#include "interaction/undo_stack.h"
#include "tracking/maps/feature_map.h"

namespace uic {

namespace {

constexpr double kSensorDiagonalMm = 16.0;

// The image cache's field mode of interlacing modes 0 .. 4, and whether the mode sets the
// field-order flag (0: leaves it).
struct Interlacing {
  int field_mode;
  int top_field_first;  // 1 set, 0 cleared, -1 unchanged
};
constexpr Interlacing kInterlacing[5] = {{0, -1}, {4, 1}, {4, 0}, {5, 1}, {5, 0}};

// The interlacing mode the cache reads the frames with (0: progressive), so that what page 1
// shows is what a Track uses.
int32_t InterlacingOf(ImageCache& cache) {
  for (int mode = 1; mode < int(std::size(kInterlacing)); ++mode) {
    if (kInterlacing[mode].field_mode == cache.GetFieldMode() &&
        (kInterlacing[mode].top_field_first == 1) == cache.TopFieldFirst()) {
      return mode;
    }
  }
  return 0;
}

// A frame's size and the known format of that size (name null: none).
struct FrameFormat {
  int32_t width = 0;
  int32_t height = 0;
  const char* name = nullptr;
  double pixel_aspect = 1.0, frame_aspect = 1.0, frame_rate = 25.0;
};

FrameFormat FormatOf(int32_t width, int32_t height) {
  FrameFormat format;
  format.width = width;
  format.height = height;
  format.name = FindKnownImageFormat(uint32_t(format.width), uint32_t(format.height),
                                     format.pixel_aspect, format.frame_aspect, format.frame_rate);
  return format;
}

FrameFormat FormatOf(const FeatureImage& image) {
  return FormatOf(int32_t(image.GetWidth()), int32_t(image.GetHeight()));
}

// The aspects a new project gives frames of format: the known format's pixel and frame
// aspect, else square pixels and the size's aspect; the sensor's aspect from the pixels,
// the frame's where the two agree to 1e-4. In floating point: 720 x 576 is 1.25, not 1.
struct Aspects {
  double pixel = 1.0, image = 1.0, sensor = 1.0;
};
Aspects NewProjectAspects(const FrameFormat& format) {
  const double size_aspect = format.height > 0 ? double(format.width) / double(format.height) : 1.0;
  Aspects aspects;
  aspects.pixel = format.name != nullptr ? format.pixel_aspect : 1.0;
  aspects.image = format.name != nullptr ? format.frame_aspect : size_aspect;
  aspects.sensor = aspects.pixel * size_aspect;
  if (std::fabs(aspects.sensor - aspects.image) < 0.0001) aspects.sensor = aspects.image;
  return aspects;
}

}  // namespace

int MetaCTracker::SetSequence(SharedPtr<PackedStringList> list) {
  if (!list) {
    Notify(2, "MetaCTracker::SetSequence: list with image names Null");
    return 1;
  }
  if (list->Count() == 0) {
    Notify(5, "MetaCTracker::SetSequence: list with image names empty");
    return 1;
  }
  const int code = SetImageFileList(list);
  if (code != 0) return code;
  // New frames: their description is derived from them, not from a project.
  m_described_by_project = false;
  m_unreadable.clear();
  ClearUndoStack();
  m_scene.ClearData();
  ClearAllFPointsAndResetFMap(kClearAllTrackingData);
  if (GetInitCamera() == nullptr) Notify(2, "MetaCTracker::SetSequence: initial camera not set");
  m_scene.SetData(this);
  UpdateSequenceProperty();
  return 0;
}

int MetaCTracker::LeaveOutFrames(const std::vector<UnreadableFrame>& frames) {
  const PackedStringListPtr files = GetImageCache()->GetFileList();
  if (!files) return 1;
  auto left_out = [&](int32_t entry) {
    for (const UnreadableFrame& frame : frames) {
      if (frame.number == files->GetEntryNumber(entry) &&
          frame.file == files->GetEntryName(entry)) {
        return true;
      }
    }
    return false;
  };
  // The list a search of the folder gives when those files are missing.
  PackedStringListPtr kept = PackedStringListPtr::Make();
  for (int32_t entry = 0; entry < files->Count(); ++entry) {
    if (!left_out(entry)) kept->Append(files->GetEntryName(entry), files->GetEntryNumber(entry));
  }
  if (kept->Count() == 0) return 1;
  if (kept->Count() == files->Count()) return 0;
  const int code = SetSequence(kept);
  if (code != 0) return code;
  for (UnreadableFrame frame : frames) {
    frame.in_list = false;
    m_unreadable.push_back(std::move(frame));
  }
  return 0;
}

void MetaCTracker::UpdateSequenceProperty() {
  if (GetImageList().empty() || !GetImageList()[0]) return;
  if (m_described_by_project) {
    DescribeLoadedSequence();
    return;
  }
  const FeatureImage& image = *GetImageList()[0];
  const FrameFormat format = FormatOf(image);
  const char* name = format.name;
  m_width = format.width;
  m_height = format.height;
  if (name != nullptr) m_frame_rate = format.frame_rate;
  const Aspects aspects = NewProjectAspects(format);
  m_pixel_aspect = aspects.pixel;
  m_image_aspect = aspects.image;
  // Said once the values are those in use: before the fallback to square pixels, an unknown
  // size was reported with the aspects of the record's previous shot (or its 4:3 default).
  Notify(3,
         "MetaCTracker::UpdateSequenceProperty: \"%s\", resolution %d x %d, image aspect %g, "
         "pixel aspect %g, frame rate %g Hz",
         name ? name : "no name", m_width, m_height, m_image_aspect, m_pixel_aspect, m_frame_rate);
  m_sensor_aspect = aspects.sensor;
  Notify(5, "MetaCTracker::UpdateSequenceProperty: sensor aspect %g", m_sensor_aspect);
  if (m_image_aspect != m_sensor_aspect) {
    Notify(4,
           "MetaCTracker::UpdateSequenceProperty: image aspect != sensor aspect (%g, %g), "
           "anamorph not supported",
           m_image_aspect, m_sensor_aspect);
  }
  if (GetInitCamera() != nullptr) {
    SetCameraAspects(m_sensor_aspect, kSensorDiagonalMm);
  } else {
    Notify(2,
           "MetaCTracker::UpdateSequenceProperty: can't get initial camera from tracking manager");
  }
  // New frames are described as the cache reads them: a field mode left from the shot before
  // (or set by the batch's option) is the one a Track uses.
  m_interlacing = InterlacingOf(*GetImageCache());
  m_num_frames = int32_t(GetImageCache()->GetNumFrames());
  m_anamorphic = false;
  m_sensor_diagonal = image.GetDiagonalSensorSize();
  m_sensor_width = image.GetSensorWidth();
  m_sensor_height = image.GetSensorHeight();
  if (image.GetPixelSizeY() != 0.0) m_pixel_aspect = image.GetPixelSizeX() / image.GetPixelSizeY();
  // The exports key at the rate page 1 shows.
  if (SharedPtr<FeatureMap> map = GetFeatureMap()) map->SetFrameRate(float(m_frame_rate));
}

void MetaCTracker::DescribeFramesOfAnotherShape(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || GetImageList().empty() || !GetImageList()[0]) return;
  const FrameFormat format = FormatOf(width, height);
  const Aspects aspects = NewProjectAspects(format);
  m_width = width;
  m_height = height;
  m_pixel_aspect = aspects.pixel;
  m_image_aspect = aspects.image;
  m_sensor_aspect = aspects.sensor;
  m_anamorphic = false;
  // The cameras keep their size and projection until the next Track gives them the frames'
  // size; their pixel size is the new frames' film back already, which that Track starts from.
  SetFilmBack(m_sensor_aspect, kSensorDiagonalMm, width, height);
  const FeatureImage& image = *GetImageList()[0];
  m_sensor_width = image.GetPixelSizeX() * double(width);
  m_sensor_height = image.GetPixelSizeY() * double(height);
  m_sensor_diagonal = std::hypot(m_sensor_width, m_sensor_height);
  Notify(3,
         "MetaCTracker::DescribeFramesOfAnotherShape: \"%s\", resolution %d x %d, image aspect "
         "%g, pixel aspect %g, pixel size %g x %g mm; frame rate %g Hz kept",
         format.name ? format.name : "no name", m_width, m_height, m_image_aspect, m_pixel_aspect,
         image.GetPixelSizeX(), image.GetPixelSizeY(), m_frame_rate);
}

void MetaCTracker::DescribeLoadedSequence() {
  m_described_by_project = true;
  const SequenceNotes& notes = GetSequenceNotes();
  m_unreadable.clear();
  for (const UnreadFrameNote& note : notes.unread) {
    m_unreadable.push_back({note.number, note.file, note.why, note.in_list});
  }
  if (GetImageList().empty() || !GetImageList()[0]) return;
  const FeatureImage& image = *GetImageList()[0];
  // Frames found again at another shape ("Use These Frames") are described by their own
  // size: the cameras keep the old one until the next Track gives them the frames'.
  int cache_width = 0, cache_height = 0;
  CameraFrameSize(*GetImageCache(), &cache_width, &cache_height);
  const bool other_shape =
      cache_width > 0 && cache_height > 0 &&
      (uint32_t(cache_width) != image.GetWidth() || uint32_t(cache_height) != image.GetHeight());
  const FrameFormat format = other_shape ? FormatOf(cache_width, cache_height) : FormatOf(image);
  const char* name = format.name;
  m_width = format.width;
  m_height = format.height;
  const double size_aspect = m_height > 0 ? double(m_width) / double(m_height) : 1.0;
  // The cameras' pixel sizes are what the project was tracked with (the user's aspect, the
  // film back): they are kept, and the description follows them.
  m_pixel_aspect = image.GetPixelSizeY() != 0.0 ? image.GetPixelSizeX() / image.GetPixelSizeY()
                                                : (name != nullptr ? format.pixel_aspect : 1.0);
  m_sensor_aspect = m_pixel_aspect * size_aspect;
  const double known_aspect = name != nullptr ? format.frame_aspect : size_aspect;
  // Binary projects hold the pixel sizes in single precision.
  if (std::fabs(m_sensor_aspect - known_aspect) < 0.0001) m_sensor_aspect = known_aspect;
  m_image_aspect = m_sensor_aspect;
  RestoreFilmBack();
  if (image.GetPixelSizeY() != 0.0) m_pixel_aspect = image.GetPixelSizeX() / image.GetPixelSizeY();
  if (notes.frame_rate > 0.0) {
    m_frame_rate = notes.frame_rate;
  } else if (name != nullptr) {
    m_frame_rate = format.frame_rate;
  }
  ImageCache& cache = *GetImageCache();
  m_interlacing = InterlacingOf(cache);
  m_num_frames = int32_t(cache.GetNumFrames());
  m_anamorphic = false;
  m_sensor_diagonal = image.GetDiagonalSensorSize();
  m_sensor_width = image.GetSensorWidth();
  m_sensor_height = image.GetSensorHeight();
  if (SharedPtr<FeatureMap> map = GetFeatureMap()) map->SetFrameRate(float(m_frame_rate));
  Notify(3,
         "MetaCTracker::DescribeLoadedSequence: \"%s\", resolution %d x %d, image aspect %g, "
         "pixel aspect %g, interlacing %d, frame rate %g Hz",
         name ? name : "no name", m_width, m_height, m_image_aspect, m_pixel_aspect, m_interlacing,
         m_frame_rate);
}

void MetaCTracker::RestoreFilmBack() {
  double psx = 0.0, psy = 0.0;
  if (!CameraAspectsPixelSize(m_sensor_aspect, kSensorDiagonalMm, &psx, &psy)) return;
  // A text project holds the pixel sizes to 8 significant digits, a binary one in single
  // precision: both within 1e-7 of the value written.
  const auto stored_as = [](double stored, double exact) {
    return std::fabs(stored - exact) <= 1e-7 * exact;
  };
  bool exact = true;
  for (const SharedPtr<FeatureImage>& image : GetImageList()) {
    if (!image) continue;
    if (!stored_as(image->GetPixelSizeX(), psx) || !stored_as(image->GetPixelSizeY(), psy)) {
      return;  // another film back (scaled frames, a pixel aspect of its own): kept as stored
    }
    exact = exact && image->GetPixelSizeX() == psx && image->GetPixelSizeY() == psy;
  }
  if (!exact) SetCameraAspects(m_sensor_aspect, kSensorDiagonalMm);
}

SequenceNotes MetaCTracker::CurrentSequenceNotes() const {
  SequenceNotes notes;
  notes.frame_rate = m_frame_rate;
  for (const UnreadableFrame& frame : m_unreadable) {
    notes.unread.push_back({frame.number, frame.file, frame.why, frame.in_list});
  }
  notes.verdict = GetSolveVerdict();
  notes.breaks = GetSequenceNotes().breaks;
  return notes;
}

void MetaCTracker::DescribeSequence(double pixel_aspect) {
  UpdateSequenceProperty();
  if (!(pixel_aspect > 0.0) || !std::isfinite(pixel_aspect) || m_width <= 0 || m_height <= 0) {
    return;
  }
  // The user's pixel aspect replaces the format's: the frame (and the sensor behind it) is
  // that much wider than its pixel counts.
  SequenceProperty property = *this;
  property.m_image_aspect = pixel_aspect * double(m_width) / double(m_height);
  property.m_sensor_aspect = property.m_image_aspect;
  SetSequenceProperty(property);
}

bool MetaCTracker::SetSequenceProperty(const SequenceProperty& p) {
  bool changed = false;
  bool rebuild = false;
  ImageCache& cache = *GetImageCache();
  Notify(5, "MetaCTracker::SetSequenceProperty: selected interlacing %d", p.m_interlacing);
  // Another field mode rebuilds the images from the cache's frames: without them (a
  // project whose frames were not found) the job would be left with none.
  const bool frames_found = cache.GetNumFrames() > 0 || GetImageList().empty();
  if (p.m_interlacing != m_interlacing && !frames_found) {
    Notify(2, "MetaCTracker::SetSequenceProperty: the frames are not found; interlacing %d kept",
           m_interlacing);
  } else if (p.m_interlacing != m_interlacing) {
    m_interlacing = p.m_interlacing;
    if (m_interlacing >= 0 && m_interlacing <= 4) {
      const Interlacing& mode = kInterlacing[m_interlacing];
      cache.SetFieldMode(mode.field_mode);
      const bool top = mode.top_field_first == 1;
      if (mode.top_field_first >= 0 && cache.TopFieldFirst() != top) {
        cache.SetTopFieldFirst(top);
        cache.ClearCache();
      }
    } else {
      // Stored, but the field mode stays: a negative mode is as unknown as one above 4.
      Notify(2, "MetaCTracker::SetSequenceProperty: unkown deinterlacing method: %d",
             m_interlacing);
    }
    m_num_frames = int32_t(cache.GetNumFrames());
    rebuild = true;
    changed = true;
  }
  if (p.m_anamorphic != m_anamorphic) {
    m_anamorphic = p.m_anamorphic;
    changed = true;
  }

  double sensor_aspect = p.m_sensor_aspect;
  Notify(7, "MetaCTracker::SetSequenceProperty: image aspect %g %g", m_image_aspect,
         p.m_image_aspect);
  if (p.m_image_aspect != m_image_aspect) {
    Notify(6, "MetaCTracker::SetSequenceProperty: image aspect %g %g", m_image_aspect,
           p.m_image_aspect);
    m_image_aspect = p.m_image_aspect;
    if (!m_anamorphic) sensor_aspect = p.m_image_aspect;
    changed = true;
  }
  if (sensor_aspect != m_sensor_aspect) {
    m_sensor_aspect = sensor_aspect;
    SetCameraAspects(sensor_aspect, kSensorDiagonalMm);
    if (!m_anamorphic) m_image_aspect = sensor_aspect;
    changed = true;
  }

  if (!GetImageList().empty() && GetImageList()[0]) {
    const FeatureImage& image = *GetImageList()[0];
    if (image.GetPixelSizeY() != 0.0) {
      m_pixel_aspect = image.GetPixelSizeX() / image.GetPixelSizeY();
    }
    if (p.m_sensor_diagonal != m_sensor_diagonal) {
      const double diagonal = image.GetDiagonalSensorSize();
      if (diagonal > 0.0) m_sensor_diagonal = diagonal;
    }
    m_sensor_width = image.GetSensorWidth();
    m_sensor_height = image.GetSensorHeight();
    if (int32_t(image.GetWidth()) != m_width || int32_t(image.GetHeight()) != m_height) {
      m_width = int32_t(image.GetWidth());
      m_height = int32_t(image.GetHeight());
      changed = true;
    }
  }

  if (p.m_frame_rate != m_frame_rate) {
    m_frame_rate = p.m_frame_rate;
    if (SharedPtr<FeatureMap> map = GetFeatureMap()) map->SetFrameRate(float(m_frame_rate));
    changed = true;
  }

  if (rebuild) {
    ClearUndoStack();
    // Other fields are other frames of the same shot: the results go, the user's objects
    // stay (nothing could undo their loss).
    m_scene.ClearTrackingResult();
    ClearAllFPointsAndResetFMap(kClearAllTrackingData);
    SetImageFileList(SharedPtr<PackedStringList>());
    // The rebuilt cameras start from the default film back: the description's sensor
    // (its aspect, the pixel aspect of the frames) holds for the fields as for the frames.
    SetCameraAspects(m_sensor_aspect, kSensorDiagonalMm);
    m_scene.SetData(this);
  }
  m_message_signal.Emit(*this, eMsgDataChanged);
  return changed;
}

void MetaCTracker::LimitNumFPoint3DExport(int n) {
  SharedPtr<FeatureMap> map = GetFeatureMap();
  if (!map) {
    Notify(5, "MetaCTracker::LimitNumFPoint3DExport: feature map not set!");
    return;
  }
  PushCommand(new LimitNumFPoint3DExportCmd(this));
  map->MarkFPoint3DExport(n);
  m_scene.SetFPoints3D(map);
  m_message_signal.Emit(*this, eMsgDataChanged);
}

}  // namespace uic
