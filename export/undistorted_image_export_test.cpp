/*
 * Runs the export on small generated pictures in a temporary folder and reads the written files
 * back. Expected pixels are computed again from Pattern or by a direct resampling, so no reference
 * images are needed. Fixture writes the inputs and builds a job that points into its own Run,
 * where OnProgress collects the progress values and can raise the stop flag in the middle of a
 * run. Because of these pointers the fixture has to outlive the export call.
 */
#include "export/undistorted_image_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/camera/radial_distortion.h"
#include "image/image_cache.h"
#include "image/image_file_io.h"
#include "image/image_list_for_test.h"
#include "image/image_transform.h"
#include "platform/replace_file.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

// A file that cannot be opened leaves the size at 0, which the size checks in the tests catch. At
// does no bounds check, so those checks come first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, top row first
  uint32_t At(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

// Stops at the first failing row but still closes the file. Success needs both the rows and the
// close to return 0, since a close can fail after good rows.
bool WritePpm(const std::string& path, int w, int h, const std::function<uint32_t(int, int)>& f) {
  auto ctx = std::make_unique<ImageFileIO::ImageFileContext>();
  int32_t r = ImageFileIO::OpenWrite(ctx.get(), path.c_str(), ImageFileIO::kWritePNM, w, h, 24);
  std::vector<uint32_t> row(static_cast<size_t>(w));
  for (int y = 0; r == 0 && y < h; ++y) {
    for (int x = 0; x < w; ++x) row[size_t(x)] = f(x, y);
    r = ImageFileIO::WriteRow(row.data(), ctx.get());
  }
  return ImageFileIO::Close(ctx.get()) == 0 && r == 0;
}

Picture Read(const std::string& path) {
  Picture p;
  auto ctx = std::make_unique<ImageFileIO::ImageFileContext>();
  if (ImageFileIO::OpenRead(ctx.get(), path.c_str()) == 0) {
    p.width = ctx->width, p.height = ctx->height;
    p.rgb.resize(size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
      if (ImageFileIO::ReadRow(p.rgb.data() + size_t(y) * p.width, ctx.get()) != 0) p.rgb.clear();
    // Drops the top byte so that pixels compare directly with Pattern's 0x00RRGGBB values.
    for (auto& v : p.rgb) v &= 0xFFFFFF;
  }
  ImageFileIO::Close(ctx.get());
  return p;
}

constexpr auto List = kxtest::ListOf;
// A smooth pattern, so resampling differences stay small.
uint32_t Pattern(int x, int y, int frame) {
  // Red varies with x and the frame, green with y and blue along the diagonal, so a shift in
  // either direction or a mixed-up frame shows. The channels stay between 28 and 228 and never
  // clip. Pixel (0, 0) of frame 0 has red and green 128 and blue 218.
  const int r = 128 + int(100 * std::sin(x * 0.11 + frame)),
            g = 128 + int(100 * std::sin(y * 0.09));
  const int b = 128 + int(90 * std::cos((x + y) * 0.07));
  return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

struct Run {
  std::vector<int> progress;
  std::atomic<uint8_t> stop{0};
  // No progress value is negative, so −1 means the flag is never raised.
  int stop_after = -1;  // progress value that sets the stop flag
};

// Called from inside ExportUndistortedImages, which the tests run on their own thread, so the
// vector needs no lock.
void OnProgress(void* context, int value) {
  Run* run = static_cast<Run*>(context);
  run->progress.push_back(value);
  if (value == run->stop_after) run->stop.store(1);
}

// Three 60 x 40 frames in a temporary folder and a job reading them into out_<n>.ppm.
struct Fixture {
  static constexpr int kWidth = 60, kHeight = 40;
  kxtest::TempDir dir;
  std::vector<std::string> inputs, outputs;
  Run run;

  explicit Fixture(int frames = 3) {
    for (int i = 0; i < frames; ++i) {
      inputs.push_back(dir.File("in_" + std::to_string(i) + ".ppm"));
      outputs.push_back(dir.File("out_" + std::to_string(i) + ".ppm"));
      EXPECT_TRUE(
          WritePpm(inputs.back(), kWidth, kHeight, [i](int x, int y) { return Pattern(x, y, i); }));
    }
  }
  // Leaves the source cache and the lens records unset, so the export opens a private cache and
  // uses its default lens unless a test fills them in.
  UndistortJob Job() {
    UndistortJob job;
    job.image_list = List(inputs);
    job.output_names = List(outputs);
    job.first = 0;
    job.last = int(inputs.size()) - 1;
    job.format = ImageFileIO::kWritePNM;
    job.stop = &run.stop;
    job.progress = OnProgress;
    job.context = &run;
    return job;
  }
};

// Rows above the captions (the product name starts at 70 % of the height, its strokes 5 pixels
// wide) must come through unchanged.
constexpr int kClearRows = 40 * 70 / 100 - 6;

// With the default lens every sample falls on a pixel centre, so the rows above the caption must
// match exactly and not just closely.
TEST(ExportUndistortedImages, ZeroDistortionCopiesFramesAndStampsTheCaption) {
  Fixture f;
  UndistortJob job = f.Job();
  ASSERT_EQ(ExportUndistortedImages(job), 0);
  EXPECT_EQ(f.run.progress, (std::vector<int>{33, 66, 100, 101}));
  EXPECT_EQ(job.parameters, nullptr);
  for (int i = 0; i < 3; ++i) {
    const Picture out = Read(f.outputs[i]);
    ASSERT_EQ(out.width, Fixture::kWidth) << i;
    ASSERT_EQ(out.height, Fixture::kHeight) << i;
    for (int y = 0; y < kClearRows; ++y)
      for (int x = 0; x < out.width; ++x)
        ASSERT_EQ(out.At(x, y), Pattern(x, y, i)) << x << "," << y;
    int grey = 0;  // the caption's full-ink pixels
    for (int y = kClearRows; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) grey += out.At(x, y) == 0xA0A0A0;
    EXPECT_GT(grey, 20) << i;
  }
}

TEST(ExportUndistortedImages, StopEndsAfterTheCurrentFrame) {
  Fixture f;
  // The flag goes up inside the callback for frame 0, after its file is written. The loop sees it
  // before reading frame 1, so the second file is never created, and the run still ends with 101
  // and 0.
  f.run.stop_after = 33;
  UndistortJob job = f.Job();
  EXPECT_EQ(ExportUndistortedImages(job), 0);
  EXPECT_EQ(f.run.progress, (std::vector<int>{33, 101}));
  EXPECT_EQ(::access(f.outputs[0].c_str(), F_OK), 0);
  EXPECT_NE(::access(f.outputs[1].c_str(), F_OK), 0);
}

// Each case spoils one thing after the job is built and before it runs. The progress list shows
// how far the run got: 33 and 102 mean that one frame was written before the failure, 102 alone
// that none was.
TEST(ExportUndistortedImages, FailuresReport102AndKeepEarlierFiles) {
  struct Case {
    const char* name;
    std::function<void(Fixture&, UndistortJob&)> spoil;
    std::vector<int> progress;
  } cases[] = {
      {"output folder missing",
       [](Fixture& f, UndistortJob& job) {
         job.output_names = List({f.outputs[0], f.dir.File("none/out_1.ppm"), f.outputs[2]});
       },
       {33, 102}},
      {"frame unreadable",
       [](Fixture& f, UndistortJob&) {
         FILE* junk = std::fopen(f.inputs[2].c_str(), "wb");
         std::fputs("P6 not a picture", junk);
         std::fclose(junk);
       },
       {33, 66, 102}},
      {"list cannot be opened",
       [](Fixture&, UndistortJob& job) { job.image_list = List({}); },
       {102}},
  };
  for (auto& c : cases) {
    Fixture f;
    UndistortJob job = f.Job();
    // One record is enough to show that the worker takes the list over even when it fails; frames
    // 1 and 2 fall back to the default lens.
    job.parameters = std::make_unique<std::vector<RadialDistortionParameters>>(1);
    c.spoil(f, job);
    kxtest::LogCapture log;
    EXPECT_EQ(ExportUndistortedImages(job), -1) << c.name;
    EXPECT_EQ(f.run.progress, c.progress) << c.name;
    EXPECT_EQ(job.parameters, nullptr) << c.name;
    // More than one value means frame 0 was written, and its file must survive the later failure.
    if (c.progress.size() > 1) {
      EXPECT_EQ(Read(f.outputs[0]).width, Fixture::kWidth) << c.name;
    }
  }
}

// An output file written in place whose earlier content cannot be kept aside (more than
// the memory that can be spared) is left as it was, and the job carries why to the thread
// that tells the user: the export may have run on another.
TEST(ExportUndistortedImages, AWriteGivenUpBeforeItChangedTheFileCarriesWhy) {
  Fixture f(2);
  const std::string earlier(3000000, 'e');
  kxtest::WriteFile(f.outputs[1], earlier);
  // A second hard link gives the file another name, which replacing it by a rename would leave on
  // the old content. The test relies on the writer choosing to write in place here.
  ASSERT_EQ(::link(f.outputs[1].c_str(), f.dir.File("second-name.ppm").c_str()), 0);
  UndistortJob job = f.Job();
  job.parameters = std::make_unique<std::vector<RadialDistortionParameters>>(1);
  // 2 << 20 is 2097152 bytes, less than the 3000000 of the earlier content, so that content cannot
  // be kept aside. The limit is lifted right after the export, before the checks.
  platform::SetFreeMemoryForTest(2 << 20);
  kxtest::LogCapture log;
  const int result = ExportUndistortedImages(job);
  platform::SetFreeMemoryForTest(-1);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(job.failed_file, f.outputs[1]);
  EXPECT_EQ(job.failed_refusal.kind, platform::InPlaceRefusal::Kind::kMemory);
  EXPECT_EQ(job.failed_refusal.needed, 3000000);
  EXPECT_EQ(kxtest::ReadText(f.outputs[1]), earlier);
}

TEST(ExportUndistortedImages, ShortNameListReusesTheLastNameWithOneWarning) {
  Fixture f;
  UndistortJob job = f.Job();
  // One name for three frames: the index is held at 0, so each frame overwrites the same file and
  // the last one remains. The warning comes before the loop, hence once and not per frame.
  job.output_names = List({f.outputs[0]});
  kxtest::LogCapture log(2);
  ASSERT_EQ(ExportUndistortedImages(job), 0);
  int warnings = 0;
  for (const auto& line : log.lines)
    warnings += line.find("1 output names for 3 frames") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  const Picture out = Read(f.outputs[0]);
  ASSERT_EQ(out.width, Fixture::kWidth);
  EXPECT_EQ(out.At(5, 5), Pattern(5, 5, 2));  // the last frame's
}

TEST(ExportUndistortedImages, TwoFieldsFillEvenAndOddLines) {
  // Even source lines red, odd lines blue: the top field (even lines) lands in the even output
  // lines whichever field comes first.
  for (bool top_first : {true, false}) {
    Fixture f(1);
    ASSERT_TRUE(
        WritePpm(f.inputs[0], 60, 40, [](int, int y) { return y % 2 ? 0x0000FFu : 0xFF0000u; }));
    // This cache is given no list, so it cannot match the job's list and only its field mode and
    // field order are passed on.
    ImageCache source;
    source.SetFieldMode(3);
    source.SetTopFieldFirst(top_first);
    UndistortJob job = f.Job();
    job.source_cache = &source;  // holds another list: the worker copies its field settings
    ASSERT_EQ(ExportUndistortedImages(job), 0) << top_first;
    const Picture out = Read(f.outputs[0]);
    // Field mode 3 halves the output height, from 40 to 20 lines. The loop below then checks 20 *
    // 70 / 100 − 6 = 8 rows above the caption.
    ASSERT_EQ(out.height, 20) << top_first;
    for (int y = 0; y < 20 * 70 / 100 - 6; ++y)
      EXPECT_EQ(out.At(30, y), y % 2 ? 0x0000FFu : 0xFF0000u) << top_first << " " << y;
  }
}

TEST(ExportUndistortedImages, KeptLensMappingGivesTheDirectResampling) {
  // Frames 0 and 1 share a lens, frame 2 has a stronger one, frame 3 the first one again: every
  // output equals resampling its input directly through its own lens.
  Fixture f(4);
  // Squared distance from the centre to the corner, 1300 for 60 x 40. Dividing by it makes
  // lens(0.08) a change of 8 percent at the corner in the direct model.
  const double r2 = 0.25 * (60.0 * 60 + 40.0 * 40);
  auto lens = [&](double k) {
    return RadialDistortionParameters{29.5, 19.5, 1, 1, {k / r2, 0, 0, 0}, 1.0, Poly3};
  };
  // Covers a kept map, a changed one and the return to an earlier lens. A stale map would show in
  // frame 2 or frame 3.
  const RadialDistortionParameters lenses[] = {lens(0.08), lens(0.08), lens(0.12), lens(0.08)};
  UndistortJob job = f.Job();
  job.parameters = std::make_unique<std::vector<RadialDistortionParameters>>(std::begin(lenses),
                                                                             std::end(lenses));
  ASSERT_EQ(ExportUndistortedImages(job), 0);
  for (int i = 0; i < 4; ++i) {
    const Picture in = Read(f.inputs[size_t(i)]), out = Read(f.outputs[size_t(i)]);
    ASSERT_EQ(out.width, 60) << i;
    std::vector<uint32_t> source(in.rgb), expected(in.rgb.size());
    const ArrayMap<uint32_t> from(source.data(), 60, 60, 40), into(expected.data(), 60, 60, 40);
    // The mapper is inverse and the trailing arguments 2 and 0 are the ones the export uses; with
    // others the exact comparison below would not hold.
    ASSERT_EQ(TransformImage(into, 0, 0, from, RadialDistortionMapper(lenses[i], true), 2, 0), 0);
    for (int y = 0; y < kClearRows; ++y)
      for (int x = 0; x < 60; ++x)
        ASSERT_EQ(out.At(x, y), expected[size_t(y) * 60 + x] & 0xFFFFFF)
            << i << ": " << x << "," << y;
  }
}

TEST(RadialDistortionMapper, InverseUndoesTheDirectModel) {
  RadialDistortionParameters p = {99.5, 74.5, 1.0, 1.0, {-2e-6, 0, 0, 0}, 1.0, Poly3};
  const RadialDistortionMapper mapper(p, true);
  // The middle point is the principal point itself, where the radius is zero and the mapping must
  // stay put: 99.5 maps to 100, and taking off 0.5 gives 99.5 again.
  for (auto [x, y] : {std::pair{10.0, 20.0}, {99.5, 74.5}, {180.0, 140.0}}) {
    double sx = 0, sy = 0;
    mapper.Map(sx, sy, x, y);
    // The source position (pixel-centre coordinates) maps back to (x, y) by the direct model.
    const double m = sx - 0.5 - p.principal_x, l = sy - 0.5 - p.principal_y;
    // The direct factor is taken at the source radius. Multiplying the source offset by it must
    // lead back to the output pixel, so the inverse has to be accurate to a millionth of a pixel.
    const double g = Poly3(m * m + l * l, p.k, false);
    EXPECT_NEAR(g * m + p.principal_x, x, 1e-6);
    EXPECT_NEAR(g * l + p.principal_y, y, 1e-6);
  }
}

TEST(ExportUndistortedImages, RemovesABarrelDistortionMadeByImageMagick) {
  const char kConvert[] = "/usr/bin/convert";
  if (::access(kConvert, X_OK) != 0) GTEST_SKIP() << "ImageMagick convert is missing";
  Fixture f(1);
  const int w = 200, h = 150;
  // Replaces the fixture's 60 x 40 input with a larger picture before the export opens anything.
  ASSERT_TRUE(WritePpm(f.inputs[0], w, h, [](int x, int y) { return Pattern(x, y, 0); }));
  // ImageMagick's destination radius r (in units of half the smaller side) reads the source
  // at r·(B r² + D): with D = 1 that is the direct Poly3 model with k = B / (h/2)².
  const double b = 0.08, radius = h / 2.0;
  const std::string distorted = f.dir.File("barrel.ppm");
  const std::string command = std::string(kConvert) + " " + f.inputs[0] +
                              " -filter point -interpolate bilinear -distort Barrel '0 " +
                              std::to_string(b) + " 0 1' " + distorted;
  ASSERT_EQ(std::system(command.c_str()), 0);
  UndistortJob job = f.Job();
  job.image_list = List({distorted});
  // The coefficient is 0.08 / 75², about 1.42e-5, because the export measures the radius in pixels
  // and not in half heights.
  job.parameters = std::make_unique<std::vector<RadialDistortionParameters>>(1);
  (*job.parameters)[0] = {0.5 * w - 0.5, 0.5 * h - 0.5, 1, 1, {b / (radius * radius), 0, 0, 0},
                          1.0,           Poly3};
  ASSERT_EQ(ExportUndistortedImages(job), 0);
  const Picture out = Read(f.outputs[0]);
  ASSERT_EQ(out.width, w);
  double sum = 0;
  int n = 0;
  // Compares rows 25 to 98 and columns 33 to 166. This keeps clear of the borders, where the
  // distorted picture may lack the source pixels, and of the caption below.
  for (int y = h / 6; y < h * 70 / 100 - 6; ++y) {
    for (int x = w / 6; x < w - w / 6; ++x) {
      // Shifts of 0, 8 and 16 pick blue, green and red, so n counts channels, not pixels.
      for (int s = 0; s < 24; s += 8) {
        const double d = double((out.At(x, y) >> s) & 255) - double((Pattern(x, y, 0) >> s) & 255);
        sum += d * d;
        ++n;
      }
    }
  }
  EXPECT_LT(std::sqrt(sum / n), 1.0);  // 0.26 levels when written
}

}  // namespace
