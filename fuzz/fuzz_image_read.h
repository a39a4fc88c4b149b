// Reads an image through the image-file library as the sequence loader does: open, every row,
// then the next image of the same stream, and close. Every row, as the program reads them: a
// reader must refuse data that cannot fill the picture they declare before they cost its size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/image_file_io.h"

namespace fuzz {

// The sequence loader's part of the probe target loads pictures of at most this many pixels.
constexpr int64_t kPixelBudget = int64_t{1} << 22;

inline void ReadRows(ImageFileIO::ImageFileContext* ctx) {
  if (ctx->width <= 0 || ctx->height <= 0) return;
  std::vector<uint32_t> row(size_t(ctx->width));
  for (int64_t y = 0; y < ctx->height; ++y) {
    if (ImageFileIO::ReadRow(row.data(), ctx) != 0) return;
  }
}

inline void ReadImageFile(const char* path) {
  auto ctx = std::make_unique<ImageFileIO::ImageFileContext>();
  if (ImageFileIO::OpenRead(ctx.get(), path) == 0) {
    ReadRows(ctx.get());
    if (ImageFileIO::OpenRead(ctx.get(), nullptr) == 0) ReadRows(ctx.get());
  }
  ImageFileIO::Close(ctx.get());
}

}  // namespace fuzz
