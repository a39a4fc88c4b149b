#include "app/batch_frame_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "testing/pool_threads.h"
#include "testing/temp_dir.h"

namespace {

std::string Pgm(int width, int height) {
  return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(size_t(width * height), '\x80');
}

// The frames are read on the worker pool: the findings must not depend on its size.
class CheckSequenceFramesThreadsTest : public testing::TestWithParam<int> {};

TEST_P(CheckSequenceFramesThreadsTest, NamesUnreadableAndOddSizedFrames) {
  kxtest::PoolThreads threads(GetParam());
  kxtest::LogCapture log(2);
  kxtest::TempDir dir;
  const std::string frames[] = {
      Pgm(8, 6),
      Pgm(8, 6),
      Pgm(10, 6),                    // another size
      Pgm(8, 6).substr(0, 30),       // truncated inside the pixels
      "\x13\x37 random bytes \x01",  // no picture at all
      Pgm(8, 6),
  };
  PackedStringList files;
  for (int i = 0; i < 6; ++i) {
    const std::string name = dir.File("f" + std::to_string(i) + ".pgm");
    kxtest::WriteFile(name, frames[i]);
    files.Append(name.c_str(), 10 + i);
  }
  files.Append(dir.File("missing.pgm").c_str(), 16);

  const SequenceFrameCheck check = CheckSequenceFrames(files);
  EXPECT_EQ(check.width, 8);
  EXPECT_EQ(check.height, 6);
  ASSERT_EQ(check.other_size.size(), 1u);
  EXPECT_EQ(check.other_size[0].number, 12);
  EXPECT_EQ(check.other_size[0].what, "10 x 6");
  ASSERT_EQ(check.unreadable.size(), 3u);
  EXPECT_EQ(check.unreadable[0].number, 13);
  EXPECT_FALSE(check.unreadable[0].what.empty());
  EXPECT_EQ(check.unreadable[1].number, 14);
  EXPECT_EQ(check.unreadable[2].number, 16);
  EXPECT_EQ(check.unreadable[2].file, dir.File("missing.pgm"));
  // Three of the four readable frames give the shot's size: the odd one is left out with
  // the unreadable ones, in sequence order.
  EXPECT_TRUE(check.size_clear);
  ASSERT_EQ(check.left_out.size(), 4u);
  EXPECT_EQ(check.left_out[0].number, 12);
  EXPECT_EQ(check.left_out[0].file, dir.File("f2.pgm"));
  EXPECT_EQ(check.left_out[0].what, "is 10 x 6, not the sequence's 8 x 6");
  EXPECT_EQ(check.left_out[1].number, 13);
  EXPECT_EQ(check.left_out[1].what, check.unreadable[0].what);
  EXPECT_EQ(check.left_out[3].number, 16);
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, CheckSequenceFramesThreadsTest, testing::Values(1, 3));

// What is at a frame's name when no picture is: said in the user's terms. A file of
// several frames in a sequence would be read as its first frame only: named apart.
TEST(CheckSequenceFramesTest, SaysWhatIsAtAnUnreadableName) {
  kxtest::LogCapture log(2);
  kxtest::TempDir dir;
  PackedStringList files;
  auto add = [&](const std::string& name, const std::string& bytes) {
    kxtest::WriteFile(dir.File(name), bytes);
    files.Append(dir.File(name).c_str(), files.Count());
  };
  add("f0.pgm", Pgm(8, 6));
  add("f1.pgm", "");
  ASSERT_EQ(::mkdir(dir.File("f2.pgm").c_str(), 0700), 0);
  files.Append(dir.File("f2.pgm").c_str(), 2);
  files.Append((dir.File("f0.pgm") + ":").c_str(), 3);  // names "f0.pgm:", not f0.pgm
  std::string y4m = "YUV4MPEG2 W8 H6 Cmono\n";
  for (int frame = 0; frame < 3; ++frame) y4m += "FRAME\n" + std::string(48, '\x50');
  add("clip.y4m", y4m);
  files.Append((dir.File("clip.y4m") + ":1").c_str(), 5);  // one frame of it: a picture

  const SequenceFrameCheck check = CheckSequenceFrames(files);
  ASSERT_EQ(check.unreadable.size(), 3u);
  EXPECT_EQ(check.unreadable[0].what, "is an empty file (0 bytes)");
  EXPECT_EQ(check.unreadable[1].what, "is a folder, not a picture");
  EXPECT_EQ(check.unreadable[2].number, 3);
  EXPECT_EQ(check.unreadable[2].what, "cannot be opened: No such file or directory");
  ASSERT_EQ(check.several_frames.size(), 1u);
  EXPECT_EQ(check.several_frames[0].number, 4);
  EXPECT_EQ(check.several_frames[0].what, "holds 3 frames");
  EXPECT_TRUE(check.other_size.empty());
}

// The shot's size is the one more than half of the readable frames have; frames of another
// size are then left out like damaged ones. Without such a size the sequence is mixed.
TEST(CheckSequenceFramesTest, TheShotsSizeIsTheOneMostReadableFramesHave) {
  struct Case {
    const char* what;
    std::vector<int> widths;  // each frame's width (height 6); 0: an empty file
    int width;                // the size found
    bool clear;
    std::vector<int> left_out;  // frame numbers
  };
  const Case cases[] = {
      {"one size", {8, 8, 8}, 8, true, {}},
      {"one frame of another size", {8, 8, 10, 8}, 8, true, {2}},
      {"the first frame of another size", {10, 8, 8, 8}, 8, true, {0}},
      {"two odd frames of two sizes", {8, 10, 8, 12, 8}, 8, true, {1, 3}},
      {"half and half", {8, 8, 10, 10}, 8, false, {}},
      {"half of three sizes", {8, 10, 8, 12}, 8, false, {}},
      {"a single readable frame", {0, 8, 0}, 8, true, {0, 2}},
      {"unreadable frames do not count", {0, 0, 8, 8, 10}, 8, true, {0, 1, 4}},
      {"nor for a mixed sequence", {0, 0, 0, 8, 10}, 8, false, {0, 1, 2}},
  };
  kxtest::LogCapture log(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TempDir dir;
    PackedStringList files;
    for (size_t i = 0; i < c.widths.size(); ++i) {
      const std::string name = dir.File("f" + std::to_string(i) + ".pgm");
      kxtest::WriteFile(name, c.widths[i] == 0 ? std::string() : Pgm(c.widths[i], 6));
      files.Append(name.c_str(), int32_t(i));
    }
    const SequenceFrameCheck check = CheckSequenceFrames(files);
    EXPECT_EQ(check.width, c.width);
    EXPECT_EQ(check.height, 6);
    EXPECT_EQ(check.size_clear, c.clear);
    EXPECT_EQ(check.MixedSizes(), !c.clear);
    std::vector<int> left_out;
    for (const FrameFault& fault : check.left_out) left_out.push_back(fault.number);
    EXPECT_EQ(left_out, c.left_out);
    // Every readable frame under its size, the most common size first.
    size_t listed = 0;
    for (const FrameSize& size : check.sizes) listed += size.numbers.size();
    EXPECT_EQ(listed, size_t(std::count_if(c.widths.begin(), c.widths.end(),
                                           [](int w) { return w != 0; })));
    ASSERT_FALSE(check.sizes.empty());
    EXPECT_EQ(check.sizes[0].width, c.width);
  }
}

TEST(CheckSequenceFramesTest, NothingReadableHasNoSize) {
  kxtest::LogCapture log(2);
  PackedStringList files;
  files.Append("/nonexistent/a.pgm", 0);
  const SequenceFrameCheck check = CheckSequenceFrames(files);
  EXPECT_EQ(check.width, 0);
  EXPECT_EQ(check.unreadable.size(), 1u);
  EXPECT_TRUE(check.other_size.empty());
}

}  // namespace
