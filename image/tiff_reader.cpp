// TIFF reader on libtiff: the whole image is decoded at open and rows are served from memory.
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "image/image_file_io.h"

namespace ImageFileIO {
namespace {

// The most bytes `bytes` bytes of data compressed by `compression` can decode to, or -1 when
// no bound is known here (fax codes, for one, describe a blank page in a bit per line).
int64_t MostDecodedBytes(int64_t bytes, uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return bytes;
    case COMPRESSION_PACKBITS:
      return bytes * 64;  // a run of 128 bytes is coded in 2
    case COMPRESSION_LZW:
      return bytes * 8 / 9 * 4096;  // codes of at least 9 bits, none longer than the table
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return bytes * 1032;  // deflate's longest match, 258 bytes, takes 2 bits or more
    default:
      return -1;
  }
}

// False when a strip or tile holds (within the file) fewer bytes than its picture needs under
// the best ratio its compression allows: a few bytes declaring a huge picture are refused
// before its image buffer is made, not after it is filled in vain.
bool DataCanFill(TIFF* tif, uint32_t height) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (MostDecodedBytes(1, compression) < 0) return true;
  struct stat st;
  if (::fstat(TIFFFileno(tif), &st) != 0) return true;
  const uint64_t file_size = uint64_t(st.st_size);
  const bool tiled = TIFFIsTiled(tif);
  const uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint32_t rows_per_strip = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, std::max<uint32_t>(height, 1));
  const uint32_t strips_per_plane = (height + rows_per_strip - 1) / rows_per_strip;
  for (uint32_t i = 0; i < striles; ++i) {
    uint64_t need;
    if (tiled) {
      need = TIFFTileSize64(tif);
    } else {
      const uint32_t first = (i % std::max<uint32_t>(strips_per_plane, 1)) * rows_per_strip;
      need = first < height ? TIFFVStripSize64(tif, std::min(rows_per_strip, height - first)) : 0;
    }
    const uint64_t offset = TIFFGetStrileOffset(tif, i);
    const uint64_t count = TIFFGetStrileByteCount(tif, i);
    const uint64_t held = offset >= file_size ? 0 : std::min(count, file_size - offset);
    if (uint64_t(MostDecodedBytes(int64_t(std::min<uint64_t>(held, INT32_MAX)), compression)) <
        need)
      return false;
  }
  return true;
}

const uint8_t* ReadTiffRow(uint8_t*, ImageFileContext* ctx, int32_t count) {
  if (!ctx->decoder_state || ctx->run_count > ctx->height * int64_t(count) - count) return nullptr;
  const uint8_t* row = static_cast<const uint8_t*>(ctx->decoder_state) + ctx->run_count;
  ctx->run_count += count;
  return row;
}

int32_t CloseTiff(ImageFileContext* ctx) {
  std::free(ctx->decoder_state);
  ctx->decoder_state = nullptr;
  return 0;
}

}  // namespace

int32_t OpenTIFF(ImageFileContext* ctx, const char* file_name) {
  // libtiff reads the file OpenRead opened and checked (a regular file), from its start, on
  // a descriptor of its own (TIFFClose closes it): opened again by name it could have been
  // replaced by a pipe meanwhile. Standard input and a continued stream cannot seek back.
  TIFF* tif = nullptr;
  if (file_name && std::strcmp(file_name, "-") != 0 && ctx->descriptor >= 0) {
    const int fd = ::dup(ctx->descriptor);
    if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0) tif = TIFFFdOpen(fd, file_name, "r");
    if (!tif && fd >= 0) ::close(fd);
  }
  if (!tif) return int32_t(ReportImageError(-91));
  uint32_t width = 0, height = 0;
  uint16_t bits_per_sample = 0, samples_per_pixel = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
  // libtiff's RGBA interface premultiplies unassociated alpha into the colour; the picture's
  // stored colour is wanted, so such alpha is declared associated (in memory only), which
  // libtiff passes through unchanged.
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 &&
      extra_count <= 8) {
    uint16_t kinds[8];
    bool unassociated = false;
    for (uint16_t i = 0; i < extra_count; ++i) {
      kinds[i] = extra[i] == EXTRASAMPLE_UNASSALPHA ? uint16_t(EXTRASAMPLE_ASSOCALPHA) : extra[i];
      unassociated = unassociated || extra[i] == EXTRASAMPLE_UNASSALPHA;
    }
    if (unassociated) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra_count, kinds);
  }
  uint32_t* image = nullptr;
  if (ImageSizeFits(width, height, 4) && DataCanFill(tif, height)) {
    image = static_cast<uint32_t*>(std::malloc(size_t(width) * height * 4));
  }
  // A strip or tile that fails to decode (damaged or cut short) fails the read: its rows would
  // otherwise be handed out as picture.
  if (!image || !TIFFReadRGBAImageOriented(tif, width, height, image, ORIENTATION_TOPLEFT, 1)) {
    std::free(image);
    TIFFClose(tif);
    return int32_t(ReportImageError(-92));
  }
  TIFFClose(tif);
  ctx->decoder_state = image;
  ctx->close_hook = CloseTiff;
  ctx->width = int32_t(width);
  ctx->height = int32_t(height);
  ctx->bits_per_pixel = uint8_t(bits_per_sample * samples_per_pixel);
  ctx->channels = 4;
  ctx->orientation = 1;
  ctx->row_bytes = int32_t(4 * width);
  ctx->run_count = 0;
  ctx->row_reader = ReadTiffRow;
  ctx->converter = ConvertRGBA32;  // libtiff's packed words: bytes red, green, blue, alpha here
  SetDescription(ctx, "TIFF-%d", int(ctx->bits_per_pixel));
  return 0;
}

}  // namespace ImageFileIO
