/*
 * Opens an image input from a path, a standard stream or an already running stream, and serves its
 * bytes to format-specific readers through one sliding buffer. Opening parses the path, takes the
 * format from a prefix or by probing the first 32 bytes, then hands over to the routine registered
 * for that format. Row readers and skips go through Peek, which refills the buffer on demand, and
 * move read_pos on themselves. Closing runs the format's hook before the descriptor and scratch
 * memory are released.
 */
#include "image/image_file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/regular_file.h"

namespace ImageFileIO {
namespace {

struct PrefixEntry {
  const char* name;
  int32_t format_id;
};

// Lower case only, matched at the start of the path exactly up to the first colon.
constexpr PrefixEntry kPrefixes[] = {
    {"pbm", kFormatPNM},   {"pgm", kFormatPNM},     {"ppm", kFormatPNM},       {"pnm", kFormatPNM},
    {"tga", kFormatTGA},   {"bmp", kFormatBMP},     {"jpg", kFormatJPEG},      {"gif", kFormatGIF},
    {"dpx", kFormatDPX},   {"cin", kFormatCineon},  {"yuv", kFormatYUV4MPEG2}, {"tif", kFormatTIFF},
    {"cyuv", kFormatCYUV}, {"paldv", kFormatPALDV}, {"ntscdv", kFormatNTSCDV},
};

bool IsBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Scans bytes 2 to 31 and accepts as soon as two numbers have each been ended by a blank. "P5\n640
// 480\n" passes at the newline after 480. A header that fills all 32 bytes with a long comment
// also passes, since nothing has contradicted it yet.
bool PnmHeaderLooksValid(const uint8_t* b) {
  bool in_comment = false, in_number = false;
  int numbers = 0;
  for (int i = 2; i < 32; ++i) {
    uint8_t c = b[i];
    if (in_comment) {
      if (c == '\r' || c == '\n') in_comment = false;
    } else if (IsBlank(c)) {
      if (in_number) {
        in_number = false;
        if (++numbers == 2) return true;
      }
    } else if (c == '#') {
      in_comment = true;
    } else if (c >= '0' && c <= '9') {
      in_number = true;
    } else {
      return false;
    }
  }
  return true;
}

// Parsed form of an OpenRead path.
struct ParsedPath {
  int32_t prefix_id = 0;  // 0: none
  // At most one of has_frame and has_offset is set, and number has meaning only with one of them.
  // The file name is the half-open range name_begin to name_end of the path.
  bool has_frame = false;
  bool has_offset = false;
  uint64_t number = 0;
  size_t name_begin = 0;
  size_t name_end = 0;
};

// Splits "prefix:name:12" or "prefix:name:@512". For "dpx:shot.dpx:12" the prefix sets name_begin
// to 4, the last colon sets name_end to 12, and number becomes 12 with has_frame. An unknown
// prefix stays part of the file name.
ParsedPath ParsePath(const char* path) {
  ParsedPath p;
  const size_t len = std::strlen(path);
  p.name_end = len;
  const char* first_colon = std::strchr(path, ':');
  size_t prefix_colon = 0;
  if (first_colon) {
    size_t plen = size_t(first_colon - path);
    for (const PrefixEntry& e : kPrefixes) {
      if (std::strlen(e.name) == plen && std::memcmp(path, e.name, plen) == 0) {
        p.prefix_id = e.format_id;
        prefix_colon = plen;
        p.name_begin = plen + 1;
        break;
      }
    }
  }
  const char* last_colon = std::strrchr(path, ':');
  // The colon that ended a prefix must not also start a suffix: "dpx:12" means the file "12", not
  // frame 12 of an empty name.
  if (last_colon && (p.prefix_id == 0 || size_t(last_colon - path) > prefix_colon)) {
    const char* s = last_colon + 1;
    bool offset = false;
    if (*s == '@') {
      offset = true;
      ++s;
    }
    uint64_t value = 0;
    const char* d = s;
    while (*d >= '0' && *d <= '9') value = value * 10 + uint64_t(*d++ - '0');
    // At least one digit: "img0007.png:" names the file "img0007.png:", never silently
    // another file, img0007.png.
    if (*d == '\0' && d != s) {
      p.has_offset = offset;
      p.has_frame = !offset;
      p.number = value;
      p.name_end = size_t(last_colon - path);
    }
  }
  return p;
}

// Both positions start at kLookBehind rather than 0, which leaves the same room in front of the
// data that Fill preserves when it compacts.
void ResetBuffer(ImageFileContext* ctx) {
  ctx->read_pos = kLookBehind;
  ctx->fill_end = kLookBehind;
}

// Shared part of Peek and PeekUpTo: compacts and reads until n bytes are available. Returns false
// when the input ended (at_end set) before that.
bool Fill(ImageFileContext* ctx, int32_t n) {
  // Compacting moves the unread bytes down together with the kLookBehind bytes before read_pos, so
  // readers can still look back that far. It also invalidates pointers handed out by earlier
  // peeks.
  if (ctx->read_pos > 33280 || ctx->read_pos + n > kBufferSize) {
    int32_t start = ctx->read_pos - kLookBehind;
    if (start > ctx->fill_end) {
      ctx->fill_end = kLookBehind;
      ctx->read_pos = kLookBehind;
    } else {
      int32_t keep = ctx->fill_end - start;
      std::memmove(ctx->buffer, ctx->buffer + start, size_t(keep));
      ctx->fill_end = keep;
      ctx->read_pos = kLookBehind;
    }
  }
  // A pipe may deliver less than was asked for, so reading repeats until n bytes are buffered.
  while (ctx->fill_end - ctx->read_pos < n) {
    int64_t room = kBufferSize - ctx->fill_end;
    // read_limit is an absolute input position, and 0 means no limit. With a limit of 1000 and
    // file_pos at 900, at most 100 more bytes are read.
    if (ctx->read_limit > 0) {
      int64_t left = ctx->read_limit - ctx->file_pos;
      if (left < room) room = left;
    }
    if (room <= 0) {
      ctx->at_end = 1;
      return false;
    }
    ssize_t got;
    do {
      got = ::read(ctx->descriptor, ctx->buffer + ctx->fill_end, size_t(room));
    } while (got < 0 && errno == EINTR);
    // A read error is treated like the end of input. Bytes that arrived before it stay in the
    // buffer and can still be peeked.
    if (got <= 0) {
      ctx->at_end = 1;
      return false;
    }
    ctx->fill_end += int32_t(got);
    ctx->file_pos += got;
  }
  return true;
}

// Grows the shared scratch block without keeping its old contents, so earlier pointers into it
// become invalid. Returns null when allocation fails, with the size set to 0 so that a later call
// tries again.
uint8_t* Scratch(ImageFileContext* ctx, size_t bytes) {
  if (ctx->scratch_size < bytes) {
    std::free(ctx->scratch);
    // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes become 32.
    size_t size = (bytes + 15) & ~size_t(15);
    ctx->scratch = static_cast<uint8_t*>(std::aligned_alloc(16, size));
    ctx->scratch_size = ctx->scratch ? size : 0;
  }
  return ctx->scratch;
}

}  // namespace

// Copies count bytes in pieces, because a single Peek is limited in size. On failure the pieces
// already copied stay consumed and dst is partly filled.
bool ReadBytes(ImageFileContext* ctx, uint8_t* dst, int64_t count) {
  while (count > 0) {
    int32_t piece = count > 65536 ? 65536 : int32_t(count);
    const uint8_t* p = Peek(ctx, piece);
    if (!p) return false;
    std::memcpy(dst, p, size_t(piece));
    ctx->read_pos += piece;
    dst += piece;
    count -= piece;
  }
  return true;
}

ImageFileContext::~ImageFileContext() {
  std::free(scratch);
}

// Needs 32 readable bytes, since the PNM check looks as far as b[31]. Returns -1 when nothing
// matches. Several formats are tested in two spellings because their signature may be stored in
// either byte order.
int32_t ProbeFormat(const uint8_t* b) {
  // The header block of a DIF sequence; its low three bits of bytes 4 to 7 are the track and
  // audio application ids, which writers set differently (1 for 4:1:1 NTSC), so they are not
  // tested.
  auto dv = [&](uint8_t b3) {
    return (b[0] & 0xF0) == 0x10 && b[1] == 0x07 && b[2] == 0x00 && b[3] == b3 &&
           (b[4] & 0x68) == 0x68 && (b[5] & 0xF8) == 0x78 && (b[6] & 0xF8) == 0x78 &&
           (b[7] & 0xF8) == 0x78 && b[8] == 0xFF;
  };
  // The two DV variants differ here only in the top bit of the fourth byte.
  if (dv(0xBF)) return kFormatPALDV;
  if (dv(0x3F)) return kFormatNTSCDV;
  if (std::memcmp(b, "YUV4MPEG2", 9) == 0) return kFormatYUV4MPEG2;
  if (std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return kFormatPNG;
  if (std::memcmp(b, "GIF8", 4) == 0 &&
      (std::memcmp(b + 4, "7a", 2) == 0 || std::memcmp(b + 4, "9a", 2) == 0))
    return kFormatGIF;
  if (b[0] == 0x80 && b[1] == 0x2A && b[2] == 0x5F && b[3] == 0xD7) return kFormatCineon;
  if (std::memcmp(b, "SDPX", 4) == 0 || std::memcmp(b, "XPDS", 4) == 0) return kFormatDPX;
  if ((std::memcmp(b, "lcmp", 4) == 0 && std::memcmp(b + 4, "yuv\n", 4) == 0) ||
      (std::memcmp(b, "pmcl", 4) == 0 && std::memcmp(b + 4, "\nvuy", 4) == 0))
    return kFormatCYUV;
  if (std::memcmp(b, "VIEW", 4) == 0 || std::memcmp(b, "WEIV", 4) == 0) return kFormatPM;
  if (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0) return kFormatTIFF;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] >= 0xC0) return kFormatJPEG;
  if (b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && PnmHeaderLooksValid(b)) return kFormatPNM;
  // TGA has no signature at its start, so plausible header fields stand in for one: colour map
  // type, image type and pixel depth. An uncompressed 24-bit file has b[1] = 0, b[2] = 2 and b[16]
  // = 24.
  if (b[1] < 2 && ((b[2] >= 1 && b[2] <= 3) || (b[2] >= 9 && b[2] <= 11)) &&
      (b[16] == 1 || b[16] == 8 || b[16] == 16 || b[16] == 24 || b[16] == 32))
    return kFormatTGA;
  // Bytes 14 to 17 hold the info header size in little-endian order, so this accepts sizes below
  // 256, such as 40.
  if (b[0] == 'B' && b[1] == 'M' && b[15] == 0 && b[16] == 0 && b[17] == 0) return kFormatBMP;
  return -1;
}

// Returns n contiguous bytes without consuming them, or null if they can't all be had. The pointer
// leads into the buffer and holds only until the next call that may refill it.
const uint8_t* Peek(ImageFileContext* ctx, int32_t n) {
  if (ctx->fill_end - ctx->read_pos >= n) return ctx->buffer + ctx->read_pos;
  if (ctx->at_end || n > kMaxPeek || n < 0) return nullptr;
  if (!Fill(ctx, n)) return nullptr;
  return ctx->buffer + ctx->read_pos;
}

// Unlike Peek, succeeds near the end of input with fewer than n bytes; the caller must compare
// read_pos with fill_end to learn how many are real. Once at_end is set, read_pos may even lie up
// to 7 bytes past fill_end.
const uint8_t* PeekUpTo(ImageFileContext* ctx, int32_t n) {
  if (n > kMaxPeek) n = kMaxPeek;
  if (ctx->fill_end - ctx->read_pos >= n) return ctx->buffer + ctx->read_pos;
  if (ctx->at_end) {
    return ctx->read_pos - ctx->fill_end > 7 ? nullptr : ctx->buffer + ctx->read_pos;
  }
  if (Fill(ctx, n)) return ctx->buffer + ctx->read_pos;
  return ctx->fill_end - ctx->read_pos > 0 ? ctx->buffer + ctx->read_pos : nullptr;
}

// Frames have a fixed spacing: with first_frame_offset 2048 and frame_size 1000, frame 3 starts at
// 5048. The format's open routine must have set both fields. Buffered bytes belong to the old
// position, so they are dropped and at_end is cleared.
int32_t SeekFrame(ImageFileContext* ctx, int64_t n) {
  if (ctx->frame_size == 0) return int32_t(ReportImageError(-78));
  int64_t offset;
  if (n < 0 || __builtin_mul_overflow(n, ctx->frame_size, &offset) ||
      __builtin_add_overflow(offset, ctx->first_frame_offset, &offset) ||
      ::lseek(ctx->descriptor, off_t(offset), SEEK_SET) != off_t(offset)) {
    return int32_t(ReportImageError(-79));
  }
  ctx->file_pos = offset;
  ctx->at_end = 0;
  ResetBuffer(ctx);
  return 0;
}

// A null path goes on to the next image in the same stream. A real path resets the head, including
// the descriptor, without closing it, so Close must come first. On failure an opened descriptor
// stays in ctx for Close.
int32_t OpenRead(ImageFileContext* ctx, const char* path) {
  if (!path) {
    // Continue the stream: finish the previous image's decoder, keep the buffered input.
    if (ctx->close_hook) ctx->close_hook(ctx);
    ImageFileHead keep = *ctx;
    // Assigning through the base type resets just the head; the stream position and buffer bounds
    // are then put back so that bytes already read are not lost.
    static_cast<ImageFileHead&>(*ctx) = ImageFileHead{};
    ctx->descriptor = keep.descriptor;
    ctx->at_end = keep.at_end;
    ctx->file_pos = keep.file_pos;
    ctx->read_limit = keep.read_limit;
    ctx->read_pos = keep.read_pos;
    ctx->fill_end = keep.fill_end;
    const uint8_t* head = Peek(ctx, 32);
    if (!head) return -3;
    int32_t id = ProbeFormat(head);
    if (id < 1 || id > 15 || id == kFormatNone) return -2;
    ctx->format_id = uint32_t(id);
    OpenRoutine open = FindOpenRoutine(id);
    if (!open) return -2;
    return open(ctx, nullptr);
  }

  static_cast<ImageFileHead&>(*ctx) = ImageFileHead{};
  ParsedPath parsed = ParsePath(path);
  // The file name between prefix and suffix; kept in a local copy for libraries that open by name.
  const size_t name_len = parsed.name_end - parsed.name_begin;
  char* name = static_cast<char*>(std::malloc(name_len + 1));
  if (!name) return -1;
  std::memcpy(name, path + parsed.name_begin, name_len);
  name[name_len] = '\0';

  int32_t result = 0;
  do {
    if (std::strcmp(name, "-") == 0) {
      ctx->descriptor = 0;
    } else {
      // A pipe or device named as a frame would block or never end: only regular files.
      ctx->descriptor = platform::OpenRegularFile(name, nullptr);
      if (ctx->descriptor < 0) {
        ctx->descriptor = -1;
        result = -1;
        break;
      }
    }
    // Offset 0 skips the seek, so it also works on input that can't seek.
    if (parsed.has_offset && parsed.number != 0) {
      if (parsed.number > uint64_t(INT64_MAX) ||
          ::lseek(ctx->descriptor, off_t(parsed.number), SEEK_SET) != off_t(parsed.number)) {
        result = int32_t(ReportImageError(-79));
        break;
      }
      ctx->file_pos = int64_t(parsed.number);
    }
    // A prefix bypasses probing, so the format is taken on trust and inputs under 32 bytes can
    // reach their open routine.
    int32_t id = parsed.prefix_id;
    if (id == 0) {
      const uint8_t* head = Peek(ctx, 32);
      if (!head) {
        result = -3;
        break;
      }
      id = ProbeFormat(head);
    }
    if (id < 1 || id > 15 || id == kFormatNone) {
      result = -2;
      break;
    }
    ctx->format_id = uint32_t(id);
    OpenRoutine open = FindOpenRoutine(id);
    if (!open) {
      result = -2;
      break;
    }
    result = open(ctx, name);
    // This must follow open, which supplies the frame size. Frame 0 needs no seek.
    if (result == 0 && parsed.has_frame && parsed.number != 0) {
      result = SeekFrame(ctx, int64_t(parsed.number & 0xFFFFFFFFu));
    }
  } while (false);
  // The copy is gone after this, so an open routine must not keep the name pointer.
  std::free(name);
  return result;
}

std::string FileNameOfPath(const char* path) {
  if (!path) return std::string();
  const ParsedPath parsed = ParsePath(path);
  return std::string(path + parsed.name_begin, parsed.name_end - parsed.name_begin);
}

// Reads one raw row and converts it to 4-byte pixels. A null dst still consumes the row, which
// skips it.
int32_t ReadRow(uint32_t* dst, ImageFileContext* ctx) {
  const int64_t row_bytes = ctx->row_bytes;
  const int64_t dst_bytes = int64_t(ctx->width) * 4;
  uint8_t* scratch = nullptr;
  if (dst) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(dst);
    const int64_t misalign = int64_t(address % 4);
    // Where possible the raw row goes at the tail of dst, so a front-to-back conversion doesn't
    // overwrite bytes it has yet to read. With 100 pixels and 300 raw bytes it starts at byte 100
    // of 400. Rows that are too long or would start unaligned use the scratch block.
    if (row_bytes + misalign <= dst_bytes &&
        (address + dst_bytes - row_bytes - misalign) % 4 == 0) {
      scratch = reinterpret_cast<uint8_t*>(dst) + (dst_bytes - row_bytes - misalign);
    }
  }
  if (!scratch) scratch = Scratch(ctx, size_t(row_bytes > 0 ? row_bytes : 1));
  const uint8_t* raw =
      (scratch && ctx->row_reader) ? ctx->row_reader(scratch, ctx, ctx->row_bytes) : nullptr;
  if (!raw) return int32_t(ReportImageError(-22));
  if (dst && ctx->converter) ctx->converter(dst, raw, ctx->width);
  return 0;
}

// The hook runs first, while the descriptor is still open, and its error takes precedence over
// write_error. Clearing the hook keeps a second Close from running it again. Descriptors 0 to 2
// are left open.
int32_t Close(ImageFileContext* ctx) {
  int32_t result = 0;
  if (ctx->close_hook) {
    result = ctx->close_hook(ctx);
    ctx->close_hook = nullptr;
  }
  if (ctx->write_error && result == 0) result = ctx->write_error;
  if (ctx->descriptor > 2) ::close(ctx->descriptor);
  ctx->descriptor = -1;
  std::free(ctx->scratch);
  ctx->scratch = nullptr;
  ctx->scratch_size = 0;
  return result;
}

// Keeps both a row and a 4-byte-per-pixel image within INT32_MAX bytes, using division so that
// nothing overflows. At width 30000 the greatest height is 17895. Testing width > 0 first also
// guards the division.
bool ImageSizeFits(int64_t width, int64_t height, int64_t bytes_per_pixel) {
  const int64_t bpp = bytes_per_pixel > 4 ? bytes_per_pixel : 4;
  return width > 0 && height > 0 && width <= INT32_MAX / bpp && height <= INT32_MAX / 4 / width;
}

int32_t CheckImageSize(int64_t width, int64_t height, int64_t bytes_per_pixel, int32_t code) {
  return ImageSizeFits(width, height, bytes_per_pixel) ? 0 : int32_t(ReportImageError(code));
}

// Short rows are returned straight from the buffer without a copy, so callers must use the
// returned pointer, not scratch.
const uint8_t* ReadPlainRow(uint8_t* scratch, ImageFileContext* ctx, int32_t count) {
  if (count < kMaxPeek + 1) {
    const uint8_t* p = Peek(ctx, count);
    if (!p) return nullptr;
    ctx->read_pos += count;
    return p;
  }
  return ReadBytes(ctx, scratch, count) ? scratch : nullptr;
}

const uint8_t* ReadSwappedRow(uint8_t* scratch, ImageFileContext* ctx, int32_t count) {
  const uint8_t* p = ReadPlainRow(scratch, ctx, count);
  if (!p) return nullptr;
  // For long rows p is scratch itself, so the swap then works in place.
  SwapBytes32(count / 4, p, scratch);
  return scratch;
}

// Rows are stored in multiples of 4 bytes: 301 bytes occupy 304. The padding must be present too,
// or the row fails.
const uint8_t* ReadPaddedRow(uint8_t* scratch, ImageFileContext* ctx, int32_t count) {
  const int32_t padded = int32_t((int64_t(count) + 3) & ~int64_t(3));
  if (padded < kMaxPeek + 1) {
    const uint8_t* p = Peek(ctx, padded);
    if (!p) return nullptr;
    ctx->read_pos += padded;
    return p;
  }
  if (!ReadBytes(ctx, scratch, count)) return nullptr;
  return SkipBytes(ctx, padded - count) ? scratch : nullptr;
}

// Skips by reading rather than seeking, so it works on pipes and keeps file_pos and read_limit
// consistent.
bool SkipBytes(ImageFileContext* ctx, int64_t n) {
  while (n > 0) {
    int32_t piece = n > 65536 ? 65536 : int32_t(n);
    if (!Peek(ctx, piece)) return false;
    ctx->read_pos += piece;
    n -= piece;
  }
  return true;
}

void SetDescription(ImageFileContext* ctx, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Text too long for the field is cut off and still null-terminated.
  std::vsnprintf(ctx->description, sizeof ctx->description, fmt, args);
  va_end(args);
}

}  // namespace ImageFileIO
