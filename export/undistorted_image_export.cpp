/*
 * Resamples a range of frames through a lens model, stamps a caption on them and writes them out
 * as image files. ExportUndistortedImages does this on the calling thread, with one output buffer
 * and one mapper whose parameters are replaced before each resampling. RadialDistortionMapper
 * gives the source position of an output pixel, and its key describes the lens to the two kept
 * maps. GetPicture and WriteImage note a failed file in the job, after which the run reports 102
 * and returns −1.
 */
#include "export/undistorted_image_export.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "export/writer_support.h"
#include "foundation/camera/radial_distortion.h"
#include "foundation/numeric/array.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/product_info.h"
#include "image/image_cache.h"
#include "image/image_file_io.h"
#include "image/image_transform.h"
#include "scene/painter/overlay_painter.h"

// The radius is measured with the pixel sizes, but the factor is applied to the plain offsets m
// and l. The final 0.5 moves from pixel indices to coordinates with pixel centres at halves: with
// factor and scale 1, x = 10 gives 10.5, the middle of source pixel 10.
void RadialDistortionMapper::Map(double& x_out, double& y_out, double x, double y) const {
  const RadialDistortionParameters& p = parameters_;
  const double m = (x - p.principal_x) * p.scale, l = (y - p.principal_y) * p.scale;
  const double u = p.pixel_size_x * m, v = p.pixel_size_y * l;
  const double f = p.model != nullptr ? p.model(u * u + v * v, p.k, inverse_) : 1.0;
  x_out = f * m + p.principal_x + 0.5;
  y_out = f * l + p.principal_y + 0.5;
}

// Holds the values Map depends on, so equal keys mean the same mapping. A parameter added to Map
// must be added here too, or a kept map could be used for another lens.
bool RadialDistortionMapper::Key(std::vector<uint64_t>& words) const {
  const RadialDistortionParameters& p = parameters_;
  for (double v : {p.principal_x, p.principal_y, p.pixel_size_x, p.pixel_size_y, p.k[0], p.k[1],
                   p.k[2], p.k[3], p.scale})
    words.push_back(MapperKeyWord(v));
  words.push_back(MapperKeyWord(p.model));
  words.push_back(inverse_ ? 1 : 0);
  return true;
}

namespace {

// The even lines of a picture: (height + 1) / 2 of them, so none is left out.
ArrayMap<uint32_t> EvenLines(const ArrayMap<uint32_t>& a) {
  return ArrayMap<uint32_t>(a.data, a.stride * 2, a.width, (a.height + 1) / 2);
}

// Starts one row down and steps over two: five lines give rows 1 and 3. A picture of one line has
// no second row, so the pointer stays on the first and the height becomes 0.
ArrayMap<uint32_t> OddLines(const ArrayMap<uint32_t>& a) {
  return ArrayMap<uint32_t>(a.height > 1 ? a.data + a.stride : a.data, a.stride * 2, a.width,
                            a.height / 2);
}

// A frame or field of the cache, or null after logging why there is none (and naming its
// file in the job).
ImageCacheEntryPtr GetPicture(ImageCache* cache, int index, UndistortJob& job) {
  ImageCacheEntryPtr entry;
  // Both exceptions leave the entry null, so running out of memory is handled below like an
  // unreadable file.
  try {
    entry = cache->GetImage(index);
  } catch (const std::bad_alloc&) {
  } catch (const char*) {
  }
  if (!entry || entry->error.load() != 0 || entry->bgra.data == nullptr || entry->bgra.width == 0) {
    Notify(2, "ExportUndistortedImages: image %d could not be read", index);
    const char* file = cache->GetImageFileName(index);
    job.failed_file = file != nullptr ? file : "";
    job.failed_reading = true;
    return ImageCacheEntryPtr();
  }
  return entry;
}

bool WriteImage(const char* name, int format, const ArrayMap<uint32_t>& picture,
                UndistortJob& job) {
  // Cleared first so that a value left by some earlier call is not reported as the cause, and
  // copied below before logging can change it.
  errno = 0;
  const int32_t result =
      WriteImageFile(name, format, picture.data, picture.stride,
                     static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height));
  if (result != 0) {
    const int error = errno;
    Notify(2, "ExportUndistortedImages: writing \"%s\" failed (%d)%s%s", name,
           static_cast<int>(result), error != 0 ? ": " : "",
           error != 0 ? std::strerror(error) : "");
    job.failed_file = name;
    job.failed_error = error;
    job.failed_refusal = platform::CommitRefusal();
    return false;
  }
  return true;
}

}  // namespace

int ExportUndistortedImages(UndistortJob& job) {
  // Taken over here so it is freed on every way out.
  const std::unique_ptr<std::vector<RadialDistortionParameters>> parameters =
      std::move(job.parameters);
  // Progress is optional. Failing exits go through fail, so a listener gets 102 as the last value.
  auto report = [&](int value) {
    if (job.progress != nullptr) job.progress(job.context, value);
  };
  auto stopped = [&] { return job.stop != nullptr && job.stop->load() != 0; };
  auto fail = [&] {
    report(kUndistortFailed);
    return -1;
  };

  // Read through the tracking job's cache when it holds the same list, else through a small
  // private one set up like it.
  std::unique_ptr<ImageCache> private_cache;
  ImageCache* cache = job.source_cache;
  // Compares the list objects, not their contents: an equal list held in another object still gets
  // a private cache.
  if (cache == nullptr || !job.image_list || cache->GetFileList().Get() != job.image_list.Get()) {
    private_cache = std::make_unique<ImageCache>();
    if (private_cache->SetImageList(job.image_list, -1, -1) != 0) {
      Notify(2, "ExportUndistortedImages: the image list could not be opened");
      return fail();
    }
    if (job.source_cache != nullptr) {
      private_cache->SetFieldMode(job.source_cache->GetFieldMode());
      if (private_cache->TopFieldFirst() != job.source_cache->TopFieldFirst()) {
        private_cache->SetTopFieldFirst(job.source_cache->TopFieldFirst());
        // Cleared after the field order changes, so that no picture taken under the other order is
        // used.
        private_cache->ClearCache();
      }
    }
    private_cache->SetCapacity(3);
    cache = private_cache.get();
  }

  // Both ends count: 10 to 12 is three frames. The job's defaults, 0 and −1, give none, which ends
  // normally with 101.
  const int frames = job.last - job.first + 1;
  if (frames < 1) {
    report(kUndistortEnded);
    return 0;
  }
  const int field_mode = cache->GetFieldMode();
  const int width = cache->GetFrameWidth();
  int height = cache->GetFrameHeight();
  if (field_mode >= 1 && field_mode <= 3) height /= 2;
  if (width <= 0 || height <= 0) {
    Notify(2, "ExportUndistortedImages: no frame size");
    return fail();
  }
  Array<uint32_t, 1> output;
  try {
    output.Resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  } catch (const char*) {
    Notify(2, "ExportUndistortedImages: no memory for %d x %d pixels", width, height);
    return fail();
  }
  const ArrayMap<uint32_t>& picture = output.Plane(0);

  // Captions in percent of the picture.
  OverlayPainter painter;
  painter.SetTarget(picture);
  painter.Target().scale_x = width * 0.01;
  painter.Target().scale_y = height * 0.01;
  painter.Target().offset_x = painter.Target().offset_y = 0;
  const std::string product = ProductInfo::GetProductName();
  const std::string version = "ver. " + ProductInfo::GetVersionString();

  // The centre in pixel indices, 29.5 and 19.5 for 60 x 40, with zero coefficients, which leave
  // the picture as it is.
  const RadialDistortionParameters fallback = {
      0.5 * width - 0.5, 0.5 * height - 0.5, 1.0, 1.0, {0, 0, 0, 0}, 1.0, Poly3};
  // Returns a copy, so the field adjustments below never reach the job's records. An index outside
  // the list gets the fallback.
  auto record = [&](int index) {
    if (parameters && index >= 0 && static_cast<size_t>(index) < parameters->size())
      return (*parameters)[static_cast<size_t>(index)];
    return fallback;
  };
  RadialDistortionMapper mapper(fallback, job.direct == 0);
  // The lens mapping is worked out again only when the lens changes: one map per field parity.
  TransformMapCache maps[2];
  auto undistort = [&](const ArrayMap<uint32_t>& into, const ArrayMap<uint32_t>& from, int slot) {
    const TransformMap& map = maps[slot].Get(static_cast<int>(into.width),
                                             static_cast<int>(into.height), 0, 0, mapper, 2);
    TransformImage(into, from, map, 0);
  };

  const int names = job.output_names ? job.output_names->Count() : 0;
  if (names < frames)
    Notify(2,
           "ExportUndistortedImages: %d output names for %d frames; the last name is written "
           "again",
           names, frames);

  for (int i = 0; i < frames; ++i) {
    if (stopped()) break;
    const int frame = job.first + i;
    const bool more = i + 1 < frames;
    if (cache->HasTwoFieldsPerFrame()) {
      for (int j = 0; j < 2; ++j) {
        // Fields are numbered through the sequence: frame 5 has fields 10 and 11, and the lens
        // records follow the same numbering.
        const int field = 2 * frame + j;
        const ImageCacheEntryPtr entry = GetPicture(cache, field, job);
        if (!entry) return fail();
        if (j == 0 || more) cache->Prefetch(field + 1);
        RadialDistortionParameters& p = mapper.Parameters();
        // The whole record is set anew for each field; otherwise the halving and doubling below
        // would pile up.
        p = record(field);
        // Converts the lens to field lines. With a centre of 9.5, row 2y lies 2y − 9.5 from it,
        // which is y − 4.75 in field lines; doubling the pixel height keeps the radius the same.
        // Odd row 2y + 1 gives y − 4.25, hence the further 0.5 below.
        p.principal_y *= 0.5;
        p.pixel_size_y *= 2.0;
        // True for the top field in either order: the first field when top comes first, the second
        // when it does not.
        if (cache->TopFieldFirst() == (j == 0)) {
          undistort(EvenLines(picture), EvenLines(entry->bgra), 0);
        } else {
          p.principal_y -= 0.5;
          undistort(OddLines(picture), OddLines(entry->bgra), 1);
        }
      }
    } else {
      const ImageCacheEntryPtr entry = GetPicture(cache, frame, job);
      if (!entry) return fail();
      if (more) cache->Prefetch(frame + 1);
      mapper.Parameters() = record(frame);
      undistort(picture, entry->bgra, 0);
    }
    if (stopped()) break;  // this frame is not written

    const char* name =
        names > 0 ? job.output_names->GetEntryName(std::min(i, names - 1)) : "no image";
    Notify(5, "RadDist: write image <%s>", name);
    painter.DrawStrokeText(10, 70, 40, 12, 10, product.c_str(), 0xFFA0A0A0);
    painter.DrawStrokeText(15, 80, 30, 6, 3, version.c_str(), 0xFFA0A0A0);
    if (!WriteImage(name, job.format, picture, job)) return fail();
    // Sent only after a successful write, and rounded down: three frames give 33, 66 and 100.
    report((i + 1) * 100 / frames);
  }
  // A stopped run ends here as well, so 101 and 0 do not tell it from a complete one.
  report(kUndistortEnded);
  return 0;
}
