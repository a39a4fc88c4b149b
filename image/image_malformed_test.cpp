// Damaged files of every format this library reads: cut at every length and with bytes changed at
// random. Each must give a result code or pixels, never a fault (the tests run under
// AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/image_file_io.h"
#include "image/image_for_test.h"
#include "image/jpeg_for_test.h"

namespace ImageFileIO {
namespace {

using namespace testing_util;

std::vector<uint8_t> Written(const TempDir& dir, int32_t type, int32_t bits) {
  const int32_t w = 7, h = 5;
  std::vector<uint32_t> px;
  for (int32_t i = 0; i < w * h; ++i) px.push_back(i % 3 ? uint32_t(i) * 0x030507u : 0x808080u);
  auto ctx = std::make_unique<ImageFileContext>();
  EXPECT_EQ(OpenWrite(ctx.get(), dir.File("w").c_str(), type, w, h, bits), 0);
  for (int32_t y = 0; y < h; ++y) WriteRow(px.data() + y * w, ctx.get());
  EXPECT_EQ(Close(ctx.get()), 0);
  return ReadFile(dir.File("w"));
}

std::vector<uint8_t> BmpRle(int bits) {
  // 4 x 3 palette image, RLE8 or RLE4, with a run, a literal, a delta and the end codes.
  std::vector<uint8_t> out = {'B', 'M'};
  const std::vector<uint8_t> data =
      bits == 8 ? std::vector<uint8_t>{2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 4, 1, 2, 3, 1, 0, 1}
                : std::vector<uint8_t>{2, 0x12, 0, 2, 1, 1, 1, 0x20, 0, 0, 0, 4, 0x12, 0x31, 0, 1};
  PutLe32(&out, uint32_t(54 + 16 + data.size()));
  PutLe32(&out, 0);
  PutLe32(&out, 54 + 16);
  PutLe32(&out, 40);
  PutLe32(&out, 4);
  PutLe32(&out, 3);
  PutLe16(&out, 1);
  PutLe16(&out, uint32_t(bits));
  PutLe32(&out, bits == 8 ? 1 : 2);
  for (int i = 0; i < 5; ++i) PutLe32(&out, 0);
  for (uint32_t p : {0x000000u, 0x112233u, 0x445566u, 0x778899u}) PutLe32(&out, p);
  Append(&out, data);
  return out;
}

std::vector<uint8_t> Pm() {
  std::vector<uint8_t> out = Bytes("VIEW");
  for (uint32_t v : {3u, 2u, 3u, 1u, 0x8004u, 0u}) PutBe32(&out, v);
  out.resize(out.size() + 2 * 3 * 12, 0x5A);
  return out;
}

TEST(ImageMalformed, CutAndChangedFilesNeverFault) {
  TempDir dir;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } samples[] = {
      {"pgm", Written(dir, kWritePNM, 8)},
      {"pgm16", Written(dir, kWritePNM, 16)},
      {"ppm48", Written(dir, kWritePNM, 48)},
      {"tga", Written(dir, kWriteTGA, 24)},
      {"tga rle", Written(dir, kWriteTGARLE, 24)},
      {"tga rle grey", Written(dir, kWriteTGARLE, 8)},
      {"png", Written(dir, kWritePNG, 24)},
      {"png48", Written(dir, kWritePNG, 48)},
      {"p1", Bytes("P1\n# c\n7 2\n0 1 0 1 1 1 0\n1 1 1 0 0 0 1\n")},
      {"p2", Bytes("P2 3 2 65535\n1 2 3\n4 5 60000\n")},
      {"p3", Bytes("P3 2 2 255 1 2 3 4 5 6 7 8 9 10 11 12 ")},
      {"bmp rle8", BmpRle(8)},
      {"bmp rle4", BmpRle(4)},
      {"pm", Pm()},
  };
  const char* prefixes[] = {"", "pnm:", "tga:", "bmp:"};
  std::mt19937 rng(2026);
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    std::vector<std::vector<uint8_t>> variants;
    for (size_t cut = 0; cut < sample.bytes.size(); ++cut) {
      variants.emplace_back(sample.bytes.begin(), sample.bytes.begin() + std::ptrdiff_t(cut));
    }
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> changed = sample.bytes;
      const int changes = 1 + int(rng() % 4);
      for (int k = 0; k < changes; ++k) {
        const size_t at = rng() % changed.size();
        changed[at] = rng() % 3 == 0 ? uint8_t(0xFF) : uint8_t(rng());
      }
      variants.push_back(std::move(changed));
    }
    testing::internal::CaptureStderr();
    for (size_t v = 0; v < variants.size(); ++v) {
      WriteFile(dir.File("x"), variants[v]);
      const std::string prefix = prefixes[v % 4];
      Decoded d = Decode(prefix + dir.File("x"));
      ASSERT_LE(d.open_result, 0);
      if (d.open_result == 0) {
        ASSERT_GT(d.width, 0);
        ASSERT_GT(d.height, 0);
        ASSERT_EQ(d.pixels.size(), size_t(d.rows_read) * size_t(d.width));
      }
    }
    testing::internal::GetCapturedStderr();
  }
}

// --- data that cannot fill the picture they declare ------------------------------------------

constexpr uint32_t kHuge = 16000;  // a side of the pictures declared by a few bytes

// A JPEG fixture whose frame header declares width x height.
std::vector<uint8_t> JpegDeclaring(const char* fixture, int sof, uint32_t width, uint32_t height) {
  std::vector<uint8_t> file = jpeg_test::LoadFixture(fixture);
  const long at = jpeg_test::FindMarker(file, sof);
  EXPECT_GT(at, 0);
  if (at <= 0) return file;
  file[size_t(at) + 5] = uint8_t(height >> 8);
  file[size_t(at) + 6] = uint8_t(height);
  file[size_t(at) + 7] = uint8_t(width >> 8);
  file[size_t(at) + 8] = uint8_t(width);
  return file;
}

// The fixture with its entropy-coded data cut at `share` of their length, ended by an end
// marker (or by the end of the file).
std::vector<uint8_t> JpegCut(const char* fixture, double share, bool end_marker) {
  const std::vector<uint8_t> file = jpeg_test::LoadFixture(fixture);
  size_t data = 0;
  for (const jpeg_test::Segment& seg : jpeg_test::Segments(file))
    if (seg.marker == 0xDA && data == 0)
      data = seg.offset + 2 + (file[seg.offset + 2] << 8 | file[seg.offset + 3]);
  EXPECT_GT(data, 0u);
  std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(data));
  cut.insert(cut.end(), file.begin() + std::ptrdiff_t(data),
             file.begin() + std::ptrdiff_t(data + size_t(double(file.size() - data) * share)));
  if (cut.back() == 0xFF) cut.pop_back();
  if (end_marker) Append(&cut, {0xFF, 0xD9});
  return cut;
}

// A grey TIFF of width x height under `compression`, in strips of 16 rows or tiles of 32 x 32.
// Every strip or tile holds `raw(index)` as its stored bytes, or when raw is not given, zeros
// compressed by libtiff; only the first `written` are written at all.
using RawStrile = std::vector<uint8_t> (*)(uint32_t index);
std::vector<uint8_t> Tiff(const TempDir& dir, uint16_t compression, bool tiled, uint32_t width,
                          uint32_t height, uint32_t written, RawStrile raw = nullptr) {
  const std::string path = dir.File("written.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 32);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 32);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  }
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const size_t size = size_t(tiled ? TIFFTileSize(tif) : TIFFStripSize(tif));
  std::vector<uint8_t> zeros(size, 0);
  for (uint32_t i = 0; i < std::min(count, written); ++i) {
    if (raw) {
      std::vector<uint8_t> bytes = raw(i);
      if (tiled)
        TIFFWriteRawTile(tif, i, bytes.data(), tmsize_t(bytes.size()));
      else
        TIFFWriteRawStrip(tif, i, bytes.data(), tmsize_t(bytes.size()));
    } else if (tiled) {
      TIFFWriteEncodedTile(tif, i, zeros.data(), tmsize_t(size));
    } else {
      TIFFWriteEncodedStrip(tif, i, zeros.data(), tmsize_t(size));
    }
  }
  TIFFClose(tif);
  return ReadFile(path);
}

// The stored bytes of every strip or tile of a TIFF written by Tiff (all of them).
std::vector<std::vector<uint8_t>> RawStriles(const TempDir& dir, const std::vector<uint8_t>& file) {
  WriteFile(dir.File("raw.tif"), file);
  std::vector<std::vector<uint8_t>> out;
  TIFF* tif = TIFFOpen(dir.File("raw.tif").c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (!tif) return out;
  const bool tiled = TIFFIsTiled(tif);
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> bytes(size_t(TIFFGetStrileByteCount(tif, i)));
    if (tiled)
      TIFFReadRawTile(tif, i, bytes.data(), tmsize_t(bytes.size()));
    else
      TIFFReadRawStrip(tif, i, bytes.data(), tmsize_t(bytes.size()));
    out.push_back(std::move(bytes));
  }
  TIFFClose(tif);
  return out;
}

// A BMP of width x height compressed by RLE8 (compression 1) or RLE4 (2) holding `data`.
std::vector<uint8_t> BmpRleDeclaring(int bits, uint32_t width, uint32_t height,
                                     const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = BmpRle(bits);
  out.resize(54 + 16);
  for (int i = 0; i < 4; ++i) {
    out[18 + size_t(i)] = uint8_t(width >> (8 * i));
    out[22 + size_t(i)] = uint8_t(height >> (8 * i));
  }
  Append(&out, data);
  return out;
}

std::vector<uint8_t> Deltas(int count) {
  std::vector<uint8_t> data;
  for (int i = 0; i < count; ++i) Append(&data, {0, 2, 255, 255});
  Append(&data, {0, 1});
  return data;
}

// A 1 x 1 PNG whose header declares width x height (its checksum mended).
std::vector<uint8_t> PngDeclaring(const TempDir& dir, uint32_t width, uint32_t height) {
  auto ctx = std::make_unique<ImageFileContext>();
  EXPECT_EQ(OpenWrite(ctx.get(), dir.File("one.png").c_str(), kWritePNG, 1, 1, 24), 0);
  const uint32_t px = 0x808080;
  WriteRow(&px, ctx.get());
  Close(ctx.get());
  std::vector<uint8_t> file = ReadFile(dir.File("one.png"));
  std::vector<uint8_t> fields;
  PutBe32(&fields, width);
  PutBe32(&fields, height);
  std::memcpy(&file[16], fields.data(), 8);  // IHDR data start at 16
  std::vector<uint8_t> crc;
  PutBe32(&crc, uint32_t(crc32(0, &file[12], 17)));  // the type and 13 bytes of data
  std::memcpy(&file[29], crc.data(), 4);
  return file;
}

std::vector<uint8_t> WithHeader(std::vector<uint8_t> header, size_t size,
                                std::initializer_list<std::pair<size_t, uint32_t>> be32,
                                std::initializer_list<std::pair<size_t, uint8_t>> bytes,
                                size_t data) {
  header.resize(size, 0);
  for (const auto& [at, v] : be32)
    for (int i = 0; i < 4; ++i) header[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  for (const auto& [at, v] : bytes) header[at] = v;
  header.resize(size + data, 0x55);
  return header;
}

// What reading a file whole (as the sequence loader does) cost in a child process.
struct ReadCost {
  bool refused = false;  // the open or a row failed
  double seconds = 0;
  long peak_kb = 0;  // the child's peak resident memory
};

ReadCost ReadInChild(const std::string& path) {
  ReadCost cost;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    if (path.empty()) ::_exit(0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    auto ctx = std::make_unique<ImageFileContext>();
    bool refused = OpenRead(ctx.get(), path.c_str()) != 0;
    std::vector<uint32_t> row(refused ? 0 : size_t(ctx->width));
    for (int32_t y = 0; !refused && y < ctx->height; ++y)
      refused = ReadRow(row.data(), ctx.get()) != 0;
    Close(ctx.get());
    ::_exit(refused ? 1 : 0);
  }
  int status = 0;
  struct rusage usage = {};
  EXPECT_EQ(::wait4(child, &status, 0, &usage), child);
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.refused = WIFEXITED(status) && WEXITSTATUS(status) == 1;
  cost.peak_kb = usage.ru_maxrss;
  return cost;
}

// A few bytes declaring a huge picture are refused, by every reader, in about the time and
// memory of a good picture's first rows (the bounds are loose for the sanitizers).
TEST(ImageMalformed, SmallFilesDeclaringHugePicturesAreRefusedCheaply) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"jpeg baseline", JpegDeclaring("b420.jpg", 0xC0, kHuge, kHuge)},
      {"jpeg progressive", JpegDeclaring("p_b420.jpg", 0xC2, kHuge, kHuge)},
      {"bmp rle8 deltas", BmpRleDeclaring(8, kHuge, kHuge, Deltas(200))},
      {"bmp rle4 deltas", BmpRleDeclaring(4, kHuge, kHuge, Deltas(200))},
      {"png", PngDeclaring(dir, kHuge, kHuge)},
      {"pnm", WithHeader(Bytes("P5 16000 16000 255\n"), 19, {}, {}, 2000)},
      {"tga", WithHeader({0, 0, 2}, 18, {},
                         {{12, 0x80}, {13, 0x3E}, {14, 0x80}, {15, 0x3E}, {16, 24}}, 2000)},
      {"tga rle", WithHeader({0, 0, 10}, 18, {},
                             {{12, 0x80}, {13, 0x3E}, {14, 0x80}, {15, 0x3E}, {16, 24}}, 2000)},
      {"pm", WithHeader(Bytes("VIEW"), 28, {{4, 1}, {8, kHuge}, {12, kHuge}, {16, 1}, {20, 0x8001}},
                        {}, 2000)},
      {"dpx", WithHeader(Bytes("SDPX"), 1408, {{4, 1408}, {772, kHuge}, {776, kHuge}},
                         {{800, 50}, {803, 8}}, 2000)},
      {"cineon", WithHeader({0x80, 0x2A, 0x5F, 0xD7}, 1024, {{4, 1024}, {200, kHuge}, {204, kHuge}},
                            {{198, 8}}, 2000)},
      {"yuv4mpeg2",
       WithHeader(Bytes("YUV4MPEG2 W16000 H16000 C420jpeg\nFRAME\n"), 40, {}, {}, 2000)},
  };
  for (const uint16_t compression :
       {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
    for (const bool tiled : {false, true}) {
      const std::string name =
          std::string(tiled ? "tiff tiles " : "tiff strips ") + TIFFFindCODEC(compression)->name;
      cases.push_back({name + ", the first only", Tiff(dir, compression, tiled, kHuge, kHuge, 1)});
    }
  }
  const long idle_kb = ReadInChild("").peak_kb;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("huge"), c.bytes);
    ASSERT_LT(c.bytes.size(), kHuge * kHuge / 100);
    const ReadCost cost = ReadInChild(dir.File("huge"));
    EXPECT_TRUE(cost.refused);
    EXPECT_LT(cost.seconds, 5.0);
    EXPECT_LT(cost.peak_kb - idle_kb, 100 * 1024);
  }
}

// Pictures of a normal size whose data end early or do not decode are refused (open or row),
// never handed out as pictures.
TEST(ImageMalformed, CutOrDamagedDataAreRefused) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"jpeg baseline ended by a marker at a third", JpegCut("b420.jpg", 1.0 / 3, true)},
      {"jpeg baseline cut at a third", JpegCut("b420.jpg", 1.0 / 3, false)},
      {"jpeg baseline with restarts ended by a marker", JpegCut("b420_rst.jpg", 0.5, true)},
      {"jpeg progressive ended by a marker in its first scan", JpegCut("p_b420.jpg", 0.05, true)},
      {"jpeg progressive without scans", JpegCut("p_b420.jpg", 0, true)},
      {"bmp rle8 rows left to a delta", BmpRleDeclaring(8, 4, 3, {4, 1, 0, 2, 0, 2, 0, 1})},
      {"bmp rle4 row of a delta only", BmpRleDeclaring(4, 4, 2, {0, 2, 4, 0, 4, 0x11, 0, 1})},
  };
  static std::vector<std::vector<uint8_t>> whole;  // the stored bytes RawStrile hands out
  for (const uint16_t compression :
       {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
    for (const bool tiled : {false, true}) {
      const std::string name =
          std::string(tiled ? "tiff tiles " : "tiff strips ") + TIFFFindCODEC(compression)->name;
      const std::vector<uint8_t> good = Tiff(dir, compression, tiled, 64, 48, UINT32_MAX);
      WriteFile(dir.File("good.tif"), good);
      EXPECT_EQ(Decode(dir.File("good.tif")).rows_read, 48) << name;
      whole = RawStriles(dir, good);
      // Every strip or tile keeps half its stored bytes.
      cases.push_back(
          {name + " cut short", Tiff(dir, compression, tiled, 64, 48, UINT32_MAX, [](uint32_t i) {
             return std::vector<uint8_t>(whole[i].begin(), whole[i].begin() + whole[i].size() / 2);
           })});
    }
  }
  cases.push_back({"tiff strips lzw with codes beyond its table",
                   Tiff(dir, COMPRESSION_LZW, false, 64, 48, UINT32_MAX,
                        [](uint32_t) { return std::vector<uint8_t>(200, 0xFF); })});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("damaged"), c.bytes);
    testing::internal::CaptureStderr();
    const Decoded d = Decode(dir.File("damaged"));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(d.open_result != 0 || d.row_result != 0)
        << "read whole: " << d.width << " x " << d.height;
  }
  // The same files whole are pictures.
  for (const char* fixture : {"b420.jpg", "b420_rst.jpg", "p_b420.jpg"}) {
    SCOPED_TRACE(fixture);
    WriteFile(dir.File("whole"), jpeg_test::LoadFixture(fixture));
    const Decoded d = Decode(dir.File("whole"));
    EXPECT_EQ(d.open_result, 0);
    EXPECT_EQ(d.row_result, 0);
    EXPECT_EQ(d.rows_read, d.height);
  }
}

}  // namespace
}  // namespace ImageFileIO
