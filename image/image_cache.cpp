/*
 * Decodes frames of an image sequence on demand and keeps the latest ones, each with reduced and
 * luminance planes, in a list ordered by last use. GetImage finds a frame or links a new entry
 * marked as loading, then decodes it, while other threads asking for the same frame wait on its
 * key. The prefetch thread goes through GetImage too. list_lock_ guards the list and the settings,
 * decode_lock_ admits one decode at a time, and whoever needs both takes decode_lock_ first. A
 * change of sequence or field settings raises generation_, so entries made before it are not
 * decoded with the new settings.
 */
#include "image/image_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/numeric/aligned_buffer.h"
#include "foundation/runtime/notify.h"
#include "foundation/runtime/thread_entry.h"
#include "image/image_file_io.h"
#include "image/image_list.h"
#include "image/sequence_loader.h"

namespace {

constexpr const char* kListExtensions = "txt";
constexpr const char* kStillExtensions =
    "gif/tif/tiff/png/pbm/pgm/ppm/pnm/tga/bmp/jpg/jpeg/dpx/cin/cyuv";
constexpr const char* kMovieExtensions = "avi/mov/mkv/mpg/mpeg/wmv/m1v/m2v/mp4/ts/mts/m2ts";
constexpr const char* kDummyExtensions = "dummy";

// RoundUp(10, 16) is 16 and RoundUp(0, 16) is 0. The sum must not overflow, which holds for the
// 32-bit sizes used here.
constexpr uint64_t RoundUp(uint64_t v, uint64_t step) {
  return (v + step - 1) / step * step;
}

// In these modes list entry n supplies frames 2n and 2n + 1, one for each field.
bool TwoFields(int method) {
  return method == 3 || method == 5;
}

// A name worth opening in the search for a readable entry: a file with bytes in it (or the
// standard input). Missing files, folders and empty files would only log a failure each.
bool MayHoldPicture(const char* name) {
  const std::string file = ImageFileIO::FileNameOfPath(name);
  if (file == "-") return true;
  struct stat info;
  return ::stat(file.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_size > 0;
}

}  // namespace

// The far edges are added in 64 bits, so a rectangle near the int32_t limit does not wrap. {0, 0,
// 10, 10} and {5, 5, 10, 10} give {5, 5, 5, 5}; rectangles that only touch, or have a negative
// size, give the default one.
IntRect IntRect::Intersect(const IntRect& a, const IntRect& b) {
  const int64_t x0 = std::max(a.x, b.x);
  const int64_t y0 = std::max(a.y, b.y);
  const int64_t x1 = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
  const int64_t y1 = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
  if (x1 <= x0 || y1 <= y0) return IntRect();
  return IntRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// What a decode reads of the cache, taken under the list lock.
struct ImageCache::Settings {
  // A plain pointer, valid only while decode_lock_ is held, since SetImageList deletes the old
  // source under that lock.
  SequenceLoader* source = nullptr;
  PackedStringListPtr list;
  int method = 0;
  bool top_field_first = false;
  uint32_t generation = 0;
};

ImageCache::ImageCache()
    : half_bgra_scaler_(CreateImageScaler(3, 32, 32, false)),
      half_luminance_scaler_(CreateImageScaler(3, 8, 8, false)),
      quarter_luminance_scaler_(CreateImageScaler(3, 8, 8, false)) {}

// The thread uses the entries, the locks and the source, so it has to end before they go. A
// request of -1 makes it return, and Join waits for a frame it may still be loading.
ImageCache::~ImageCache() {
  if (prefetch_) {
    requested_frame_.store(-1);
    request_signal_.Release();
    prefetch_->thread.Join();
    delete prefetch_;
    prefetch_ = nullptr;
  }
  ClearCache();
  delete source_;
  source_ = nullptr;
}

// One hook serves all caches. The release store pairs with the acquire load in Decode, so whatever
// was set up before the hook was installed is visible when it runs.
constinit std::atomic<ImageCache::FrameReadHook> ImageCache::frame_read_hook_{nullptr};

void ImageCache::SetFrameReadHook(FrameReadHook hook) {
  frame_read_hook_.store(hook, std::memory_order_release);
}

SequenceLoader* ImageCache::CreateLoader(bool dummy) {
  if (dummy) return new DummySequenceLoader;
  return new SequenceLoader;
}

// --- sequence -------------------------------------------------------------------------------

int ImageCache::SetImageList(PackedStringListPtr list, int32_t first, int32_t last) {
  // Returns 0 on success, 1 for an empty list, 2 when opening gave a negative count, 3 for an
  // unknown extension, and 4 for an unusable list or no frames. The new sequence is built in local
  // variables and stored only at the end, so a failure leaves the old one in use.
  list_problem_.clear();
  if (!list || list->Count() == 0) return 1;
  // The list's current index may lie outside the list; the clamp makes it a valid entry.
  int32_t current = std::clamp<int32_t>(list->CurrentIndex(), 0, list->Count() - 1);
  std::string name = list->GetEntryName(current);
  PackedStringListPtr use = list;
  std::unique_ptr<SequenceLoader> loader;
  bool movie = false;
  bool dummy = false;
  if (HasExtension(name.c_str(), kListExtensions)) {
    std::string why;
    use = ReadImageListFile(name.c_str(), first, last, &why);
    if (!use || use->Count() == 0) {
      list_problem_ = "the list file " + why;
      Notify(2, "ImageCache::SetImageList: list file \"%s\": %s", name.c_str(), why.c_str());
      return 4;
    }
    // The old index belonged to the outer list, not to the one just read from the text file.
    current = 0;
    name = use->GetEntryName(0);
    loader.reset(CreateLoader(false));
  } else if (HasExtension(name.c_str(), kStillExtensions)) {
    loader.reset(CreateLoader(false));
  } else if (HasExtension(name.c_str(), kMovieExtensions)) {
    movie = true;  // accepted, but there is no movie decoder: every frame is null
  } else if (HasExtension(name.c_str(), kDummyExtensions)) {
    loader.reset(CreateLoader(true));
    dummy = true;
  } else {
    return 3;
  }

  int32_t width = 0;
  int32_t height = 0;
  // A movie has no loader, so the null pointer must not be reached here; its list entries are
  // counted instead.
  long count = movie ? use->Count() : loader->Open(&width, &height, name.c_str());
  // The first entry that opens gives the size; the frames that do not are the decode's
  // failures, each reported on its own.
  for (int32_t k = 1; count == 0 && !movie && !dummy && k < use->Count(); ++k) {
    // The search wraps round: from entry 2 of 5 it tries 3, 4, 0 and 1. It runs only after a count
    // of 0; a negative count is reported as it is.
    const int32_t i = (current + k) % use->Count();
    if (!MayHoldPicture(use->GetEntryName(i))) continue;
    const long other = loader->Open(&width, &height, use->GetEntryName(i));
    if (other > 0) {
      name = use->GetEntryName(i);
      count = other;
    }
  }
  if (count < 1) {
    Notify(2, "ImageCache::SetImageList: can't read image(s) (ret: %li)", count);
    if (use != list) {
      list_problem_ = "no entry of the list file can be opened as a picture";
    } else if (use->Count() > 1) {
      // Files that are there but hold no picture are not "no files": say what they are.
      for (int32_t i = 0; i < use->Count(); ++i) {
        const std::string why = WhyNotOpened(use->GetEntryName(i));
        // rfind with position 0 tests for the prefix. Missing files are passed over, and the first
        // file that is there but unreadable supplies the message.
        if (why.rfind("cannot be opened: ", 0) == 0) continue;  // not there
        list_problem_ = "none of the " + std::to_string(use->Count()) +
                        " frames can be opened as a picture (\"" + use->GetEntryName(i) + "\" " +
                        why + ")";
        break;
      }
    }
    return count < 0 ? 2 : 4;
  }
  // A frame suffix in the name already picks one picture, so such a name counts as a still even if
  // its file holds many.
  const bool several = count > 1 && !HasFrameSuffix(name.c_str()) && !movie;
  if (several && use->Count() > 1) {
    list_problem_ = "\"" + name + "\" holds " + std::to_string(count) +
                    " frames, but it is one entry of a list of " + std::to_string(use->Count()) +
                    "; a list names one picture per entry (\"" + name +
                    ":000000\" names one frame of it), or one file of frames alone";
    Notify(2, "ImageCache::SetImageList: %s", list_problem_.c_str());
    return 4;
  }
  // 0 is a list of pictures (movies too), 1 a single file expanded into one entry per frame, and 3
  // the dummy source.
  const int kind = dummy ? 3 : (several ? 1 : 0);
  if (kind == 1) {
    use = MakeFrameList(name.c_str(), int32_t(count), first, last);
    if (!use || use->Count() == 0) {
      Notify(2, "ImageCache::SetImageList: can't read image(s) (ret: %li)", 0L);
      return 4;
    }
  }

  // The decode lock keeps the old source alive until a running decode has ended.
  LightSemaphore::Guard decode(decode_lock_);
  // LoadBGRAImage takes the two locks in this same order; the reverse order here could deadlock
  // with it.
  LightSemaphore::Guard guard(list_lock_);
  // The step is the old count rounded up to even: 5 gives 6, 4 gives 4. The offset has to stay
  // even, because GetImage finds the other field of a picture with key ^ 1.
  if (list_) key_offset_ += (uint32_t(list_->Count()) + 1) & ~1u;
  delete source_;
  // The cache now owns the loader. For a movie this is null, and GetImage then returns an empty
  // handle.
  source_ = loader.release();
  source_kind_ = kind;
  list_ = use;
  source_width_ = width;
  frame_height_ = height;
  half_bgra_scaler_->SetInputSize(width, height);
  half_luminance_scaler_->SetInputSize(width, height);
  // The quarter plane is made from the half-size luminance, so its input is already halved: 960 x
  // 540 for a 1920 x 1080 picture.
  quarter_luminance_scaler_->SetInputSize(width / 2, height / 2);
  ++generation_;
  ClearLocked();
  return 0;
}

// --- frames ---------------------------------------------------------------------------------

uint32_t ImageCache::NumFramesLocked() const {
  // The caller must hold list_lock_. Ten entries count as 20 frames in the two-field modes.
  if (!list_) return 0;
  const uint32_t n = source_kind_ == 3 ? kDummyFrameCount : uint32_t(list_->Count());
  return TwoFields(method_) ? 2 * n : n;
}

// Makes one block that holds the entry and its five planes, or takes a spare of the same size. The
// caller holds list_lock_, which guards spares_. Sizes beyond the limits throw a message string.
ImageCacheEntryPtr ImageCache::CreateEntry(uint32_t key, int32_t width, int32_t height) {
  const uint64_t w = uint64_t(std::max(width, 0));
  const uint64_t h = uint64_t(std::max(height, 0));
  // Tested by division before anything is multiplied: with at most 2^38 padded pixels, none of the
  // products below can overflow 64 bits.
  if (w != 0 && h > (uint64_t(1) << 38) / RoundUp(w, 16)) throw kAllocationFailedMessage;
  const uint64_t w2 = w / 2, h2 = h / 2, w4 = w / 4, h4 = h / 4;
  // Strides count elements. Multiples of 4 pixels of 4 bytes, or of 16 single bytes, make each row
  // a multiple of 16 bytes, so every plane starts aligned when the first does. A width of 10 gives
  // 12 for bgra and 16 for luminance.
  const uint64_t bgra_stride = RoundUp(w, 4), half_stride = RoundUp(w2, 4);
  const uint64_t lum_stride = RoundUp(w, 16), half_lum_stride = RoundUp(w2, 16);
  const uint64_t quarter_stride = RoundUp(w4, 16);
  // In the order the planes lie in memory. For 10 x 4 they are 192, 64, 64, 32 and 16 bytes, 368
  // in all.
  const uint64_t sizes[5] = {bgra_stride * 4 * h, half_stride * 4 * h2, lum_stride * h,
                             half_lum_stride * h2, quarter_stride * h4};
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  if (total >= (uint64_t(1) << 40)) throw kAllocationFailedMessage;
  ImageCacheEntryPtr entry;
  for (ImageCacheEntryPtr& spare : spares_) {
    if (spare->bgra.width == w && spare->bgra.height == h) {
      entry = std::move(spare);
      // The emptied handle changes places with the last one, so removal shifts nothing. The loop
      // has to stop here, as the vector has changed under it.
      std::swap(spare, spares_.back());
      spares_.pop_back();
      break;
    }
  }
  const bool reused = bool(entry);
  if (!reused) entry = ImageCacheEntryPtr::MakeZeroedExtra(size_t(total) + 16);
  uint8_t* at = static_cast<uint8_t*>(entry.ExtraBytes());
  // Moves up to the next multiple of 16: an address ending in 5 gains 11, an aligned one 0. The 16
  // extra bytes allocated above cover this.
  at += (16 - reinterpret_cast<uintptr_t>(at) % 16) % 16;
  ImageCacheEntry& e = *entry;
  if (reused) {
    // Only the cache held it: reset every field the cache and the decoders set, and the
    // planes, which are black in a new block too (never stale memory).
    e.mean_luminance = 0.0;
    e.error.store(0, std::memory_order_relaxed);
    e.picture_width = e.picture_height = 0;
    e.other_size = 0;
    e.lock_node = nullptr;
    e.generation = 0;
    std::memset(at, 0, size_t(total));
  }
  e.key = key;
  e.bgra = ArrayMap<uint32_t>(reinterpret_cast<uint32_t*>(at), uint32_t(bgra_stride), uint32_t(w),
                              uint32_t(h));
  at += sizes[0];
  e.half_bgra = ArrayMap<uint32_t>(reinterpret_cast<uint32_t*>(at), uint32_t(half_stride),
                                   uint32_t(w2), uint32_t(h2));
  at += sizes[1];
  e.luminance = ArrayMap<uint8_t>(at, uint32_t(lum_stride), uint32_t(w), uint32_t(h));
  at += sizes[2];
  e.half_luminance = ArrayMap<uint8_t>(at, uint32_t(half_lum_stride), uint32_t(w2), uint32_t(h2));
  at += sizes[3];
  e.quarter_luminance = ArrayMap<uint8_t>(at, uint32_t(quarter_stride), uint32_t(w4), uint32_t(h4));
  // Set before the entry is linked, so whoever finds it in the list waits for its pixels. Relaxed
  // order is enough because no other thread can see it yet.
  e.loading.store(1, std::memory_order_relaxed);
  return entry;
}

// Returns an empty handle for a frame that does not exist, otherwise an entry whose loading has
// ended. A failed decode still returns the entry, with error set, while a failed allocation
// throws.
ImageCacheEntryPtr ImageCache::GetImage(int32_t frame) {
  if (frame < 0) return ImageCacheEntryPtr();
  list_lock_.Acquire();
  if (!source_ || (source_kind_ != 3 && (!list_ || uint32_t(frame) >= NumFramesLocked()))) {
    list_lock_.Release();
    return ImageCacheEntryPtr();
  }
  const uint32_t key = key_offset_ + uint32_t(frame);
  const bool two = TwoFields(method_);
  const int32_t width = method_ == 2 ? source_width_ / 2 : source_width_;
  // Methods 1 to 3 hold a single field, half the lines. A 720 x 576 source gives 720 x 288 in
  // methods 1 and 3, and 360 x 288 in method 2.
  const int32_t height = (method_ >= 1 && method_ <= 3) ? frame_height_ / 2 : frame_height_;

  // Walk the MRU list: trim it to the capacity and move the hit and its sister to the front.
  ImageCacheEntryPtr hit, sister;
  // link points at the handle that leads to the current entry, so an entry can be unlinked without
  // keeping its predecessor.
  ImageCacheEntryPtr* link = &head_;
  int visited = 0;
  while (*link) {
    ++visited;
    // Comes before the key test, so an entry past the capacity is dropped even if it is the wanted
    // one. The first entry stays whatever the capacity. New entries are linked after this walk, so
    // the list can exceed the capacity by one or two until the next call.
    if (visited > capacity_ && link != &head_) {
      RetireChain(std::move(*link));
      break;
    }
    ImageCacheEntry* e = link->Get();
    const bool is_hit = !hit && e->key == key;
    const bool is_sister = two && !sister && e->key == (key ^ 1u);
    if (!is_hit && !is_sister) {
      link = &e->next;
      continue;
    }
    if (link == &head_) {
      link = &e->next;
    } else {
      // link itself stays put: it now leads to the entry that followed, which the next turn
      // examines.
      ImageCacheEntryPtr node = std::move(*link);
      *link = std::move(node->next);
      node->next = std::move(head_);
      head_ = std::move(node);
    }
    (is_hit ? hit : sister) = head_;
  }

  if (hit) {
    // The lock must go before the wait, because the loading thread needs it in LoadBGRAImage to
    // read the settings. The handle in hit keeps the entry alive even if the list drops it
    // meanwhile.
    list_lock_.Release();
    while (hit->loading.load(std::memory_order_acquire)) lock_array_.Wait(key);
    return hit;
  }

  ImageCacheEntryPtr entry, new_sister;
  try {
    // All that can throw is done before either entry is linked, so a failure leaves no entry in
    // the list that would stay loading for ever.
    if (two && !sister) new_sister = CreateEntry(key ^ 1u, width, height);
    entry = CreateEntry(key, width, height);
    if (new_sister) new_sister->lock_node = lock_array_.Lock(key ^ 1u);
    try {
      entry->lock_node = lock_array_.Lock(key);
    } catch (...) {
      // The sister's key is already locked at this point and would stay so if the second lock
      // failed.
      if (new_sister) lock_array_.Unlock(key ^ 1u, new_sister->lock_node);
      throw;
    }
  } catch (...) {
    list_lock_.Release();
    throw;
  }
  for (ImageCacheEntry* e : {new_sister.Get(), entry.Get()}) {
    if (!e) continue;
    // Stamped under the same hold of list_lock_ that gave the key and the size, so the three
    // belong together.
    e->generation = generation_;
  }
  if (new_sister) {
    new_sister->next = std::move(head_);
    head_ = new_sister;
  }
  entry->next = std::move(head_);
  head_ = entry;
  // From here other threads can find the new entries and wait for them while this one decodes.
  list_lock_.Release();

  // A cached sister is never given as a target: other threads may be reading it.
  LoadBGRAImage(frame, entry.Get(), new_sister.Get());
  return entry;
}

// Must be called without list_lock_, which it takes itself. It has to reach Finish on every path,
// or threads waiting for these entries would never go on; hence the handlers for all exceptions.
void ImageCache::LoadBGRAImage(int32_t frame, ImageCacheEntry* entry, ImageCacheEntry* sister) {
  LightSemaphore::Guard decode(decode_lock_);
  Settings s;
  {
    // Held only for the copy, so the getters and hits on loaded frames need not wait while a file
    // is read.
    LightSemaphore::Guard guard(list_lock_);
    s.source = source_;
    s.list = list_;
    s.method = method_;
    s.top_field_first = top_field_first_;
    s.generation = generation_;
  }
  // Stays -1 for an outdated entry, which is then finished as failed without a log message.
  int result = -1;
  // An entry made before the sequence, the method or the field order changed is not decoded
  // with the new settings: it is handed back as failed.
  if (entry->generation == s.generation) {
    try {
      result = Decode(s, frame, entry, sister);
    } catch (const char* message) {
      Notify(2, "ImageCache::LoadBGRAImage: %s", message);
      result = -1;
    } catch (const std::exception& e) {
      Notify(2, "ImageCache::LoadBGRAImage: %s", e.what());
      result = -1;
    } catch (...) {
      result = -1;
    }
    if (result != 0) {
      Notify(2, "ImageCache::LoadBGRAImage: error reading/decoding image %lu",
             static_cast<unsigned long>(frame));
    }
  }
  Finish(entry, result);
  if (sister && sister->loading.load(std::memory_order_relaxed)) Finish(sister, result);
}

// Runs under decode_lock_, which protects the source, its buffer and the scalers.
int ImageCache::Decode(const Settings& s, int32_t frame, ImageCacheEntry* entry,
                       ImageCacheEntry* sister) {
  if (!s.source) return -1;
  const bool two = TwoFields(s.method);
  bool f = s.top_field_first;
  // f chooses which of the loader's two outputs receives the frame, and odd frames take the
  // opposite one. With top_field_first set, frame 7 is list entry 3 with f false: it goes to the
  // second output, and its sister, frame 6, to the first.
  if (two) f ^= (frame & 1) != 0;
  const int32_t index = two ? frame / 2 : frame;
  const std::string name = s.list ? s.list->GetEntryName(index) : "";
  const FrameReadHook hook = frame_read_hook_.load(std::memory_order_acquire);
  // Called before the file is read, on the decoding thread with decode_lock_ held, so no other
  // frame is decoded until it returns.
  if (s.list && hook != nullptr) hook(s.list->GetEntryNumber(index), name.c_str());
  SequenceLoader& src = *s.source;
  const PixelView* e = &entry->bgra;
  // Null when the mode has no sister or the sister is already cached; the loader then gets null
  // for that output.
  const PixelView* sis = sister ? &sister->bgra : nullptr;
  int result;
  // Methods 1, 2 and 4 fill one output and leave the other field out. Methods 3 and 5 read the
  // picture once for both fields.
  switch (s.method) {
    case 0:
      result = src.LoadFrame(*e, name.c_str());
      break;
    case 1:
      result = f ? src.LoadSplitFields(e, nullptr, name.c_str())
                 : src.LoadSplitFields(nullptr, e, name.c_str());
      break;
    case 2:
      result = f ? src.LoadHalfSize(e, nullptr, name.c_str())
                 : src.LoadHalfSize(nullptr, e, name.c_str());
      break;
    case 4:
      result = f ? src.LoadLineDoubled(e, nullptr, name.c_str())
                 : src.LoadLineDoubled(nullptr, e, name.c_str());
      break;
    case 3:
      result =
          f ? src.LoadSplitFields(e, sis, name.c_str()) : src.LoadSplitFields(sis, e, name.c_str());
      break;
    case 5:
      result =
          f ? src.LoadLineDoubled(e, sis, name.c_str()) : src.LoadLineDoubled(sis, e, name.c_str());
      break;
    default:
      result = -1;
      break;
  }
  // Read under the decode lock, which the sequence's size changes under too.
  const bool files = source_kind_ == 0 && result == 0;
  for (ImageCacheEntry* t : {entry, sister}) {
    if (!t) continue;
    if (files) {
      t->picture_width = src.buffer().width();
      t->picture_height = src.buffer().height();
      // Planes are sized from the picture that opened the sequence, so this marks a file of
      // another size.
      t->other_size = t->picture_width != source_width_ || t->picture_height != frame_height_;
    }
    // Done after a failed load too, so the derived planes match whatever bgra holds, black if
    // nothing was written. The order matters: each step reads a plane filled before it.
    ScaleImage(half_bgra_scaler_.Get(), t->half_bgra, t->bgra);
    t->mean_luminance = MakeLuminanceImage(t->luminance, t->bgra);
    ScaleImage(half_luminance_scaler_.Get(), t->half_luminance, t->luminance);
    ScaleImage(quarter_luminance_scaler_.Get(), t->quarter_luminance, t->half_luminance);
  }
  return result;
}

// error is written first, and the release store on loading publishes it with the pixels to a
// thread that reads loading as 0. Unlocking earlier could wake a waiter that still sees the entry
// as loading.
void ImageCache::Finish(ImageCacheEntry* entry, int result) {
  entry->error.store(result != 0 ? 1 : 0, std::memory_order_relaxed);
  entry->loading.store(0, std::memory_order_release);
  lock_array_.Unlock(entry->key, entry->lock_node);
}

// --- prefetch -------------------------------------------------------------------------------

int ImageCache::Prefetch(int32_t frame) {
  // Returns without waiting for the frame: 0 when the request is taken or there is no list, the
  // number of frames when it is out of range. The thread is started by the first valid request.
  bool signal = false;
  {
    LightSemaphore::Guard guard(list_lock_);
    if (!list_) return 0;
    const uint32_t count = NumFramesLocked();
    // A negative request would end the thread: refuse it like any frame out of range.
    if (frame < 0 || uint32_t(frame) >= count) return int(count);
    if (!prefetch_) {
      auto* record = new ThreadStartRecord;
      record->function = &ImageCache::PrefetchThread;
      record->argument = this;
      if (record->thread.Start(&ThreadEntry, record, platform::ThreadPriority::kBelowNormal)) {
        prefetch_ = record;
      } else {
        delete record;  // the next request tries again
      }
    }
    if (prefetch_) {
      // There is one slot, not a queue. If 5, 6 and 7 are asked for while the thread is busy, it
      // may load only 7.
      requested_frame_.store(frame);
      signal = true;
    }
  }
  if (signal) request_signal_.Release();
  return 0;
}

void ImageCache::PrefetchThread(void* argument) {
  ImageCache* cache = static_cast<ImageCache*>(argument);
  for (;;) {
    cache->request_signal_.Acquire();
    const int32_t frame = cache->requested_frame_.load();
    if (frame < 0) return;
    try {
      // The handle is dropped at once; the frame stays available through the cache's own list.
      cache->GetImage(frame).Release();
    } catch (const char* message) {
      // A frame that throws is logged and the loop goes on, so later requests are still served.
      Notify(2, "ImageCache::PrefetchThread: frame %ld: %s", long(frame), message);
    } catch (const std::exception& e) {
      Notify(2, "ImageCache::PrefetchThread: frame %ld: %s", long(frame), e.what());
    } catch (...) {
      Notify(2, "ImageCache::PrefetchThread: frame %ld: unknown exception", long(frame));
    }
  }
}

// --- settings -------------------------------------------------------------------------------

void ImageCache::ReleaseChain(ImageCacheEntryPtr chain) {
  // One entry at a time, so a long chain never recurses through the links.
  while (chain) {
    // The link is emptied before the entry is let go, so freeing one entry cannot free the next in
    // turn. Entries held by callers outlive the chain.
    ImageCacheEntryPtr next = std::move(chain->next);
    chain = std::move(next);
  }
}

void ImageCache::RetireChain(ImageCacheEntryPtr chain) {
  while (chain) {
    ImageCacheEntryPtr next = std::move(chain->next);
    // A block is reused only if nobody else holds it, since CreateEntry overwrites its pixels. The
    // caller holds list_lock_, and the chain is already cut off the list, so GetImage cannot find
    // the entry again. Entries that do not qualify lose just this handle.
    if (spares_.size() < kSpareEntries && chain.IsOnlyHandle() &&
        chain->loading.load(std::memory_order_acquire) == 0) {
      spares_.push_back(std::move(chain));
    }
    chain = std::move(next);
  }
}

// Both locks must be held. The spares go as well, which returns their memory.
void ImageCache::ClearLocked() {
  ReleaseChain(std::move(head_));
  spares_.clear();
}

void ImageCache::ClearCache() {
  // Waits for a running decode to end before anything is dropped.
  LightSemaphore::Guard decode(decode_lock_);
  LightSemaphore::Guard guard(list_lock_);
  ClearLocked();
}

void ImageCache::SetFieldMode(int method) {
  LightSemaphore::Guard decode(decode_lock_);
  LightSemaphore::Guard guard(list_lock_);
  // Setting the same mode keeps the cache. A new one has to empty it, because frame numbers change
  // meaning: frame 6 is list entry 6 in method 0 but entry 3 in method 3.
  if (method == method_) return;
  method_ = method;
  ++generation_;
  ClearLocked();
}

void ImageCache::SetTopFieldFirst(bool top_first) {
  LightSemaphore::Guard decode(decode_lock_);
  LightSemaphore::Guard guard(list_lock_);
  // A change swaps the field each cached frame shows in the field modes, so the entries cannot be
  // kept.
  if (top_first == top_field_first_) return;
  top_field_first_ = top_first;
  ++generation_;
  ClearLocked();
}

void ImageCache::SetCapacity(int capacity) {
  LightSemaphore::Guard decode(decode_lock_);
  LightSemaphore::Guard guard(list_lock_);
  const bool larger = capacity > capacity_;
  capacity_ = capacity;
  // A smaller capacity takes effect at the next GetImage, which cuts the list; a larger one
  // empties the cache now.
  if (larger) ClearLocked();
}

// --- reading --------------------------------------------------------------------------------

uint32_t ImageCache::GetNumFrames() {
  LightSemaphore::Guard guard(list_lock_);
  return NumFramesLocked();
}

bool ImageCache::HasTwoFieldsPerFrame() {
  LightSemaphore::Guard guard(list_lock_);
  return TwoFields(method_);
}

const char* ImageCache::GetImageFileName(int32_t frame) {
  LightSemaphore::Guard guard(list_lock_);
  if (!list_) return nullptr;
  // Frames 6 and 7 of a two-field mode share the name of entry 3.
  int32_t index = TwoFields(method_) ? frame / 2 : frame;
  if (index < 0 || uint32_t(index) >= NumFramesLocked()) index = 0;
  return list_->GetEntryName(index);
}

std::vector<int> ImageCache::GetCachedFrames() {
  LightSemaphore::Guard guard(list_lock_);
  std::vector<int> frames;
  for (ImageCacheEntry* e = head_.Get(); e; e = e->next.Get()) {
    // Listed from the most recently used, and entries still loading or failed are included. Taking
    // off the offset turns a key back into a frame number.
    frames.push_back(int(e->key - key_offset_));
  }
  return frames;
}

PackedStringListPtr ImageCache::GetFileList() {
  LightSemaphore::Guard guard(list_lock_);
  return list_;
}

int32_t ImageCache::GetFrameWidth() {
  LightSemaphore::Guard guard(list_lock_);
  return method_ == 2 ? source_width_ / 2 : source_width_;
}

int32_t ImageCache::GetFrameHeight() {
  LightSemaphore::Guard guard(list_lock_);
  // The height of the source picture; entries made in methods 1 to 3 have half of it.
  return frame_height_;
}

int ImageCache::GetSourceKind() {
  LightSemaphore::Guard guard(list_lock_);
  return source_kind_;
}

int ImageCache::GetFieldMode() {
  LightSemaphore::Guard guard(list_lock_);
  return method_;
}

int ImageCache::GetCapacity() {
  LightSemaphore::Guard guard(list_lock_);
  return capacity_;
}

bool ImageCache::TopFieldFirst() {
  LightSemaphore::Guard guard(list_lock_);
  return top_field_first_;
}

// --- luminance ------------------------------------------------------------------------------

void ImageCache::ConvertRowToLuminance(uint8_t* dst, const uint32_t* src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = src[i];
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // The weights add up to 2048, so the shift by 11 divides by their sum and white stays 255;
    // 1024 rounds to nearest. Pure red gives (613 * 255 + 1024) >> 11 = 76.
    dst[i] = uint8_t((613 * r + 1201 * g + 234 * b + 1024) >> 11);
  }
}

// Fills the area common to both planes and returns its mean, from 0 to 255. Sizes are capped
// because IntRect holds signed 32-bit values.
double ImageCache::MakeLuminanceImage(const ArrayMap<uint8_t>& luminance,
                                      const ArrayMap<uint32_t>& bgra) {
  const IntRect r =
      IntRect::Intersect(IntRect{0, 0, int32_t(std::min<uint32_t>(luminance.width, INT32_MAX)),
                                 int32_t(std::min<uint32_t>(luminance.height, INT32_MAX))},
                         IntRect{0, 0, int32_t(std::min<uint32_t>(bgra.width, INT32_MAX)),
                                 int32_t(std::min<uint32_t>(bgra.height, INT32_MAX))});
  // An empty area would otherwise lead to a division by zero below.
  if (r.width == 0 || r.height == 0) return 0.0;
  // 32 bits would overflow at about 16.8 million white pixels.
  uint64_t total = 0;
  for (int32_t y = 0; y < r.height; ++y) {
    uint8_t* row = luminance.data + size_t(y) * luminance.stride;
    ConvertRowToLuminance(row, bgra.data + size_t(y) * bgra.stride, r.width);
    for (int32_t x = 0; x < r.width; ++x) total += row[x];
  }
  return double(total) / (double(r.width) * double(r.height));
}
