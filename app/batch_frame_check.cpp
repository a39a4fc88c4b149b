#include "app/batch_frame_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "foundation/runtime/worker_pool.h"
#include "image/image_file_io.h"
#include "image/image_list.h"
#include "image/sequence_loader.h"

namespace {

struct FrameRead {
  bool ok = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frames = 1;  // pictures the file holds
  std::string why;
};

// Opens and decodes one picture; the rows go to a scratch row and are dropped.
FrameRead ReadWholeFrame(const char* name) {
  FrameRead read;
  auto ctx = std::make_unique<ImageFileIO::ImageFileContext>();
  if (ImageFileIO::OpenRead(ctx.get(), name) != 0) {
    ImageFileIO::Close(ctx.get());
    read.why = WhyNotOpened(name);
    return read;
  }
  read.width = ctx->width;
  read.height = ctx->height;
  struct stat info;
  if (ctx->frame_size != 0 && !HasFrameSuffix(name) && ctx->descriptor >= 0 &&
      ::fstat(ctx->descriptor, &info) == 0) {
    read.frames = CountFramesInFile(ctx->format_id, int64_t(info.st_size), ctx->first_frame_offset,
                                    ctx->frame_size);
  }
  if (read.width <= 0 || read.height <= 0) {
    ImageFileIO::Close(ctx.get());
    read.why = "has no picture size";
    return read;
  }
  std::vector<uint32_t> row(size_t(read.width));
  for (int32_t y = 0; y < read.height; ++y) {
    if (ImageFileIO::ReadRow(row.data(), ctx.get()) != 0) {
      ImageFileIO::Close(ctx.get());
      read.why = "ends at row " + std::to_string(y) + " of " + std::to_string(read.height);
      return read;
    }
  }
  if (OrientationTransposes(ctx->orientation)) std::swap(read.width, read.height);
  ImageFileIO::Close(ctx.get());
  read.ok = true;
  return read;
}

}  // namespace

SequenceFrameCheck CheckSequenceFrames(const PackedStringList& files) {
  SequenceFrameCheck check;
  // Decoding is most of a batch run's start: the frames are read on the worker pool's
  // threads, each into its own slot, and counted afterwards in sequence order.
  std::vector<FrameRead> reads(size_t(std::max(files.Count(), 0)));
  WorkerPool::ParallelFor(int(reads.size()),
                          [&](int i) { reads[size_t(i)] = ReadWholeFrame(files.GetEntryName(i)); });
  std::map<std::pair<int32_t, int32_t>, size_t> size_at;  // index into check.sizes
  size_t readable = 0;
  for (int32_t i = 0; i < int32_t(reads.size()); ++i) {
    const FrameRead& read = reads[size_t(i)];
    if (!read.ok) continue;
    ++readable;
    const auto [at, added] =
        size_at.emplace(std::pair{read.width, read.height}, check.sizes.size());
    if (added) check.sizes.push_back({read.width, read.height, {}});
    check.sizes[at->second].numbers.push_back(files.GetEntryNumber(i));
  }
  // The most common first; of equally common sizes the one met first.
  std::stable_sort(
      check.sizes.begin(), check.sizes.end(),
      [](const FrameSize& a, const FrameSize& b) { return a.numbers.size() > b.numbers.size(); });
  if (!check.sizes.empty()) {
    check.width = check.sizes[0].width;
    check.height = check.sizes[0].height;
    check.size_clear = 2 * check.sizes[0].numbers.size() > readable;
  }
  const std::string shot = std::to_string(check.width) + " x " + std::to_string(check.height);
  for (int32_t i = 0; i < int32_t(reads.size()); ++i) {
    const FrameRead& read = reads[size_t(i)];
    FrameFault fault{files.GetEntryNumber(i), files.GetEntryName(i), read.why};
    if (!read.ok) {
      check.left_out.push_back(fault);
      check.unreadable.push_back(std::move(fault));
    } else if (read.frames > 1) {
      fault.what = "holds " + std::to_string(read.frames) + " frames";
      check.several_frames.push_back(std::move(fault));
    } else if (read.width != check.width || read.height != check.height) {
      fault.what = std::to_string(read.width) + " x " + std::to_string(read.height);
      if (check.size_clear) {
        check.left_out.push_back(
            {fault.number, fault.file, "is " + fault.what + ", not the sequence's " + shot});
      }
      check.other_size.push_back(std::move(fault));
    }
  }
  return check;
}
