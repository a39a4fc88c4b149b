#include "app/batch_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/batch_progress.h"
#include "app/commandline_parser_camera_tracking.h"
#include "app/finished_job_for_test.h"
#include "platform/replace_file.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "tracking/maps/feature_map_move.h"

namespace {

// Everything written to a temporary stream.
std::string ReadBack(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

TEST(BatchProgressTest, RemainingTimeFromElapsedTimeAndPercent) {
  struct Case {
    int percent;
    long long elapsed_ms;
    const char* text;
  };
  const Case cases[] = {
      {0, 5000, "N/A"},
      {25, 10000, "Time remaining: 00:00:30 (Total: 00:00:40)"},
      {100, 61000, "Time remaining: 00:00:00 (Total: 00:01:01)"},
      // A run not yet done never reads 00:00:00: 99 % after 6 s leaves 61 ms, a second.
      {99, 6000, "Time remaining: 00:00:01 (Total: 00:00:06)"},
      {90, 6000, "Time remaining: 00:00:01 (Total: 00:00:06)"},
      // Times of day: a total beyond 24 hours wraps.
      {50, 50LL * 3600 * 1000, "Time remaining: 02:00:00 (Total: 04:00:00)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(BatchProgress::RemainingTimeText(c.percent, c.elapsed_ms), c.text);
  }
}

TEST(BatchProgressTest, WithoutTerminalOneLinePerTenth) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  BatchProgress progress(f, false);
  for (double fraction : {0.0, 0.05, 0.12, 0.13, 0.25, 0.26, 0.99}) progress.Update(fraction);
  progress.Finish();
  const std::string text = ReadBack(f);
  std::fclose(f);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 3u) << text;
  EXPECT_NE(text.find("tracking 12 %"), std::string::npos) << text;
  EXPECT_NE(text.find("tracking 99 %"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(BatchProgressTest, OnATerminalLogLinesNeverShareTheProgressLine) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  BatchProgress progress(f, true);
  auto line = SharedPtr<NotifyMessage>::Make();
  line->level = 2;
  line->length = std::snprintf(line->text, sizeof line->text, "Warning: odd");
  progress.Output(line);  // no progress line yet: only the log line
  progress.Update(0.4);
  progress.Output(line);
  progress.Finish();
  const std::string text = ReadBack(f);
  std::fclose(f);
  EXPECT_EQ(text.rfind("Warning: odd\n", 0), 0u) << text;
  // The progress line is erased, the log line written, the progress line drawn again.
  const size_t erase = text.find("\r\033[KWarning: odd\nkalvex: tracking 40 %");
  EXPECT_NE(erase, std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

// A free-motion map whose own verdict of its result is `verdict`: a rotation-only end
// (fitting the tracks or not), or a path it cannot vouch for.
class VerdictMap : public FeatureMapMove {
 public:
  explicit VerdictMap(Verdict verdict) : verdict_(verdict) {}
  bool RotationOnlyResult() const override {
    return verdict_.verdict == SolveVerdict::kRotationOnly ||
           verdict_.verdict == SolveVerdict::kNoFit;
  }
  bool NoFitResult() const override { return verdict_.verdict == SolveVerdict::kNoFit; }
  Verdict GetMapVerdict() const override { return verdict_; }

 private:
  Verdict verdict_;
};

// A finished job (see FinishJob), its map's verdict `map` (free motion by default).
class FinishedJob : public uic::MetaCTracker {
 public:
  FinishedJob(int frames, int solved, int points, int earlier = 0,
              Verdict map = {SolveVerdict::kFreeMotion}) {
    if (map.verdict != SolveVerdict::kFreeMotion) m_fmap = SharedPtr<VerdictMap>::Make(map);
    kxtest::FinishJob(*this, frames, solved, points, earlier);
  }
};

TEST(BatchSummaryTest, NumbersAsRanges) {
  struct Case {
    std::vector<int> numbers;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{7}, "7"},
      {{3, 1, 2, 2, 5, 9, 8}, "1-3, 5, 8-9"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberRangesText(c.numbers), c.text);
}

TEST(BatchSummaryTest, ExportTargetsCheckedWithReasons) {
  kxtest::TempDir dir;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string reading_end =
      "descriptor " + std::to_string(pipe_ends[0]) + " is not open for writing";
  std::ofstream(dir.File("old.txt")) << "x";
  struct Case {
    std::vector<ExportRequest> requests;
    const char* says;  // null: accepted
  };
  const Case cases[] = {
      {{{dir.File("new.txt"), 1}, {dir.File("old.txt"), 4}}, nullptr},
      {{{dir.File("missing/cams.txt"), 1}}, "No such file or directory"},
      {{{dir.File("old.txt/cams.txt"), 1}}, "is not a folder"},
      {{{dir.path(), 1}}, "is a folder"},
      {{{dir.File("a.txt"), 1}, {dir.File("a.txt"), 4}}, "named by two exports"},
      {{{dir.File("link.txt"), 1}}, nullptr},  // a dangling link: its target may be made
      // Streams are proven by their descriptors, whatever /proc shows behind them.
      {{{"/dev/fd/" + std::to_string(pipe_ends[1]), 1}}, nullptr},
      {{{"/proc/self/fd/" + std::to_string(pipe_ends[0]), 1}}, reading_end.c_str()},
  };
  ASSERT_EQ(::symlink("made.txt", dir.File("link.txt").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests[0].file_name);
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(CheckExportTargets(c.requests, err), c.says == nullptr);
    const std::string text = ReadBack(err);
    std::fclose(err);
    if (c.says != nullptr) {
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
  }
  // Proving a target writes nothing: the probe's temporary files are gone again.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.txt", "old.txt"}));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// Two names of one file would have one export silently overwrite the other: refused before
// tracking, naming both, whether the file exists or is still to be made, and however the
// path reaches it (a folder bound onto another, a stream open on the file).
TEST(BatchSummaryTest, ExportTargetsReachingOneFileAreRefused) {
  kxtest::TempDir dir;
  const std::string d = dir.path();
  std::ofstream(dir.File("old.txt")) << "x";
  const int open_file = ::open(dir.File("old.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(open_file, 0);
  const std::string by_fd = "/dev/fd/" + std::to_string(open_file);
  const std::string by_proc = "/proc/self/fd/" + std::to_string(open_file);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string by_pipe = "/dev/fd/" + std::to_string(pipe_ends[1]);
  ASSERT_EQ(::mkdir(dir.File("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("b").c_str(), 0755), 0);
  const bool bound =
      ::mount(dir.File("a").c_str(), dir.File("b").c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (!bound) std::printf("skipped the bound folder: %s\n", std::strerror(errno));
  ASSERT_EQ(::symlink("old.txt", dir.File("soft.txt").c_str()), 0);
  ASSERT_EQ(::link(dir.File("old.txt").c_str(), dir.File("hard.txt").c_str()), 0);
  ASSERT_EQ(::symlink("made.txt", dir.File("dangling.txt").c_str()), 0);
  ASSERT_EQ(::symlink(".", dir.File("here").c_str()), 0);
  struct Case {
    std::string first, second;
    std::string says;  // the whole report; empty: accepted
  };
  auto same = [](const std::string& first, const std::string& second) {
    return "kalvex: export \"" + second + "\": the same file as export \"" + first +
           "\"; one would overwrite the other\n";
  };
  const Case cases[] = {
      {d + "/cams.txt", d + "/./cams.txt", same(d + "/cams.txt", d + "/./cams.txt")},
      {d + "/here/cams.txt", d + "/cams.txt", same(d + "/here/cams.txt", d + "/cams.txt")},
      {d + "/old.txt", d + "/../" + std::filesystem::path(d).filename().string() + "/old.txt",
       same(d + "/old.txt",
            d + "/../" + std::filesystem::path(d).filename().string() + "/old.txt")},
      {d + "/soft.txt", d + "/old.txt", same(d + "/soft.txt", d + "/old.txt")},
      {d + "/old.txt", d + "/hard.txt", same(d + "/old.txt", d + "/hard.txt")},
      {d + "/dangling.txt", d + "/made.txt", same(d + "/dangling.txt", d + "/made.txt")},
      // Spelt alike: one reason, not two.
      {d + "/a.txt", d + "/a.txt",
       "kalvex: export \"" + d + "/a.txt\": named by two exports; one would overwrite the other\n"},
      {d + "/cams.txt", d + "/cams.txt.bak", ""},
      // A device takes one export after the other: nothing is overwritten.
      {"/dev/null", "/dev/./null", ""},
      {d + "/a/cams.txt", d + "/b/cams.txt",
       bound ? same(d + "/a/cams.txt", d + "/b/cams.txt") : std::string()},
      {by_fd, d + "/old.txt", same(by_fd, d + "/old.txt")},
      // Two streams onto one file follow each other, as any two writers of them would,
      // whether spelt apart or alike; a pipe's likewise.
      {by_fd, by_proc, ""},
      {by_fd, by_fd, ""},
      {by_pipe, by_pipe, ""},
      {by_pipe, "/proc/self/fd/" + std::to_string(pipe_ends[1]), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " and " + c.second);
    if (!bound && c.first == d + "/a/cams.txt") continue;
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(CheckExportTargets({{c.first, 1}, {c.second, 4}}, err), c.says.empty());
    EXPECT_EQ(ReadBack(err), c.says);
    std::fclose(err);
  }
  if (bound) ::umount2(dir.File("b").c_str(), MNT_DETACH);
  ::close(open_file);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// A refused target names the path that failed: the folder a dangling link leads into,
// the export's own name when its link leads round in a loop.
TEST(BatchSummaryTest, ExportTargetsNameThePathThatFailed) {
  kxtest::TempDir dir;
  ASSERT_EQ(::symlink("gone/cams.txt", dir.File("dangling.txt").c_str()), 0);
  ASSERT_EQ(::symlink("loop.txt", dir.File("loop.txt").c_str()), 0);
  const struct {
    std::string name;
    std::string says;
  } cases[] = {
      {dir.File("dangling.txt"), "folder \"" + dir.File("gone") + "\": No such file or directory"},
      {dir.File("loop.txt"), "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_FALSE(CheckExportTargets({{c.name, 1}}, err));
    const std::string text = ReadBack(err);
    std::fclose(err);
    EXPECT_EQ(text, "kalvex: export \"" + c.name + "\": " + c.says + "\n");
  }
}

// Each failed export is one line in the window's words: the file, and why, the place that
// refused named. The program's own words are in the log for whoever asks for debug lines,
// never on a run's default output; a written export's log lines stay as they were.
TEST(FinishBatchRunTest, ResultSummaryEveryExportTriedAndFailuresNamed) {
  kxtest::TempDir dir;
  FinishedJob job(4, 3, 2);
  job.m_export_list = {{dir.File("cams.txt"), 1},
                       {dir.File("missing/cams.txt"), 1},
                       {"/dev/full", 4},
                       {dir.File("odd.txt"), 17},
                       {dir.File("again.txt"), 1}};
  for (const int log_level : {4, 5}) {
    SCOPED_TRACE(log_level);
    kxtest::LogCapture log(log_level);
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    const int code = FinishBatchRun(job, err);
    const std::string text = ReadBack(err);
    std::fclose(err);
    EXPECT_EQ(code, kExitFailed) << text;
    EXPECT_NE(text.find("solved 3 of 4 frames"), std::string::npos) << text;
    EXPECT_NE(text.find("warning: frame 4 is not part of the solved camera path"),
              std::string::npos)
        << text;
    for (const std::string& line :
         {"kalvex: wrote \"" + dir.File("cams.txt") + "\"\n",
          "kalvex: export \"" + dir.File("missing/cams.txt") +
              "\" failed: No file can be made in the folder \"" + dir.File("missing") +
              "\": No such file or directory.\n",
          std::string("kalvex: export \"/dev/full\" failed: Writing the file failed: No space "
                      "left on device.\n"),
          "kalvex: export \"" + dir.File("odd.txt") +
              "\" failed: The format (export type 17) is not supported.\n",
          "kalvex: wrote \"" + dir.File("again.txt") + "\"\n"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(text.find("FileIO"), std::string::npos) << text;
    EXPECT_EQ(log.Has("saving failed") || log.Has("write file \"/dev/full\" failed"),
              log_level >= 5)
        << log.text;
    EXPECT_EQ(log.Has("export of \"/dev/full\" (type 4) failed: "
                      "FileIO::SaveCameraTrackingManager: saving failed (No space left on "
                      "device)"),
              log_level >= 5)
        << log.text;
    // The failures did not stop the requests after them.
    EXPECT_TRUE(std::ifstream(dir.File("cams.txt")).good());
    EXPECT_TRUE(std::ifstream(dir.File("again.txt")).good());
  }
}

// An export over a large earlier file with a second name (written in place) whose keeping
// aside needs more memory than can be spared is refused in its own words, the earlier file
// byte for byte under both names; the next export is still written.
TEST(FinishBatchRunTest, AnEarlierFileTooLargeToKeepAsideIsNamedAndTheOthersWritten) {
  kxtest::TempDir dir;
  const std::string earlier(3000000, 'e');
  kxtest::WriteFile(dir.File("big.txt"), earlier);
  ASSERT_EQ(::link(dir.File("big.txt").c_str(), dir.File("second-name.txt").c_str()), 0);
  FinishedJob job(4, 4, 2);
  job.m_export_list = {{dir.File("big.txt"), 1}, {dir.File("small.txt"), 1}};
  platform::SetFreeMemoryForTest(2 << 20);
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  const int code = FinishBatchRun(job, err);
  platform::SetFreeMemoryForTest(-1);
  const std::string text = ReadBack(err);
  std::fclose(err);
  EXPECT_EQ(code, kExitFailed) << text;
  EXPECT_NE(text.find("kalvex: export \"" + dir.File("big.txt") +
                      "\" failed: The earlier file is kept in memory while it is overwritten, "
                      "and its 3 MB are more than the 1 MB that can be spared now (2 MB are "
                      "free, of which 1 MB are left to the rest of the program), so it is left "
                      "as it was.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kalvex: wrote \"" + dir.File("small.txt") + "\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(kxtest::ReadText(dir.File("big.txt")), earlier);
  EXPECT_EQ(kxtest::ReadText(dir.File("second-name.txt")), earlier);
}

// A frame the run could not read counts among the shot's frames, unsolved, but the exports
// write nothing for it, so the split's count of placeholders they hold leaves it out.
TEST(FinishBatchRunTest, AFrameTheRunLeftOutIsCountedButNotWritten) {
  kxtest::TempDir dir;
  FinishedJob job(5, 2, 2, 1);  // file 1 earlier, 2-3 solved, 4-5 placeholders
  job.LeaveOutFrame(*job.GetImageList()[4]);
  job.m_export_list = {{dir.File("cams.txt"), 1}};
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(FinishBatchRun(job, err), kExitPartial);
  const std::string text = ReadBack(err);
  std::fclose(err);
  for (const char* says :
       {"solved 2 of 5 frames", "frames 1, 4-5 are not part of the solved camera path",
        "split: 1 of those frames", "and the initial placeholder camera for the other 1\n"}) {
    EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << text;
  }
  const std::string cams = kxtest::ReadText(dir.File("cams.txt"));
  EXPECT_NE(cams.find("#timeindex 4\n"), std::string::npos);
  EXPECT_EQ(cams.find("#timeindex 5\n"), std::string::npos);
}

// Where the run's tracks broke off beside the solved path, the summary says why right after
// naming the frames not part of it, each break by its frame's file number: the nearest break
// on each side of the path, not one inside it or farther off, nor one at a frame left out,
// which has words of its own.
TEST(FinishBatchRunTest, TheBreaksBesideThePathSayWhy) {
  const TrackBreak lost{TrackBreakKind::kTracksLost, 0, 120, 4, 0};
  const TrackBreak inside{TrackBreakKind::kTracksLost, 2, 120, 4, 0};
  const TrackBreak links{TrackBreakKind::kTooFewLinks, 3, 13, 3, 7};
  const TrackBreak farther{TrackBreakKind::kCameraNotPlaced, 5, 9, 8, 0};
  const std::string why_lost =
      "the tracks broke off at frame 1: only 4 of the 120 features tracked into it from the "
      "frame before are found in it";
  const std::string why_links =
      "the tracks broke off at frame 4: only 3 of the 13 features tracked into it from the "
      "frame before are found in it, fewer than the 7 a frame needs to join the camera path";
  const struct {
    const char* what;
    std::vector<TrackBreak> breaks;
    int left_out;  // image index of a frame left out; -1 none
    std::vector<std::string> why;
  } cases[] = {
      {"both sides", {farther, links, inside, lost}, -1, {why_lost, why_links}},
      {"after the path", {links, farther}, -1, {why_links}},
      {"at a frame left out", {links}, 3, {}},
      {"none kept", {}, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FinishedJob job(6, 2, 2, 1);  // file 1 earlier, 2-3 solved, 4-6 placeholders
    SequenceNotes notes;
    notes.breaks = c.breaks;
    job.SetSequenceNotes(notes);
    if (c.left_out >= 0) job.LeaveOutFrame(*job.GetImageList()[size_t(c.left_out)]);
    const std::vector<std::string> words = SummaryWarnings(SummariseRun(job));
    ASSERT_FALSE(words.empty());
    EXPECT_NE(words[0].find("not part of the solved camera path"), std::string::npos);
    std::vector<std::string> why;
    for (const std::string& sentence : words) {
      if (sentence.rfind("the tracks broke off", 0) == 0) why.push_back(sentence);
    }
    ASSERT_EQ(why.size(), c.why.size()) << ::testing::PrintToString(words);
    for (size_t k = 0; k < why.size(); ++k) {
      EXPECT_EQ(why[k].rfind(c.why[k], 0), 0u) << why[k];
      // Right after the frames they explain.
      EXPECT_EQ(words[k + 1], why[k]);
    }
  }
}

// The sentences on frames left out or unsolved agree in number with the frames they name:
// one frame noted twice (two notes, or both fields of one file) is one frame.
TEST(BatchSummaryTest, TheWordsAgreeWithTheFramesNamed) {
  const struct {
    const char* what;
    std::vector<int> numbers;  // of the frames noted, or unsolved
    const char* unread;        // the warning on frames that cannot be read
    const char* unsolved;      // the sentence on frames not part of the path
  } cases[] = {
      {"one frame",
       {10},
       "frame 10 cannot be read (\"img0010.png\" is missing); it was left out of the run, and "
       "the exports hold no camera for it",
       "frame 10 is not part of the solved camera path"},
      {"one frame twice",
       {10, 10},
       "frame 10 cannot be read (\"img0010.png\" is missing); it was left out of the run, and "
       "the exports hold no camera for it",
       "frame 10 is not part of the solved camera path"},
      {"two frames",
       {10, 12},
       "frames 10, 12 cannot be read (\"img0010.png\" is missing); they were left out of the "
       "run, and the exports hold no camera for them",
       "frames 10, 12 are not part of the solved camera path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchSummary summary;
    for (const int number : c.numbers) {
      summary.unreadable.push_back({number, "img0010.png", "is missing", false});
    }
    const UnreadableFramesNote note = UnreadableFramesOf(summary, LeftOut::kUnreadable);
    EXPECT_EQ(UnreadableFramesWarning(note, LeftOut::kUnreadable), c.unread);
    summary.frames = 20;
    summary.solved = 18;
    summary.unsolved = c.numbers;
    const std::vector<std::string> words = SummaryWarnings(summary);
    EXPECT_NE(std::find(words.begin(), words.end(), c.unsolved), words.end())
        << ::testing::PrintToString(words);
  }
}

TEST(FinishBatchRunTest, ExitCodeByResult) {
  constexpr Verdict kTurn{SolveVerdict::kRotationOnly};
  constexpr Verdict kMisfit{SolveVerdict::kNoFit};
  struct Case {
    const char* name;
    int solved, points, earlier;
    Verdict map;
    int code;
    std::vector<std::string> says;
    std::vector<std::string> never = {};
  };
  const Case cases[] = {
      {"solved", 4, 2, 0, {}, kExitOk, {"solved 4 of 4 frames, RMSE", "track quality"}},
      {"partial", 3, 2, 0, {}, kExitPartial, {"solved 3 of 4", "frame 4 is not part"}},
      // Cameras of an earlier reconstruction are not counted, and the split is said.
      {"split", 2, 2, 2, {}, kExitPartial, {"solved 2 of 4", "frames 1-2 are not", "split: 2 of"}},
      {"no_camera", 0, 2, 0, {}, kExitFailed, {"without a camera result"}},
      {"no_points", 4, 0, 0, {}, kExitFailed, {"without a camera result", "0 3D points"}},
      // Every frame has a camera, but the travel is unsolved: exported, and said.
      {"rotation_only", 4, 2, 0, kTurn, kExitOk, {"solved 4 of 4", "result is rotation-only"}},
      // A split shot's rotation-only sentence names the frames it speaks of.
      {"rotation_only_split",
       2,
       2,
       2,
       kTurn,
       kExitPartial,
       {"split: 2 of", "frames 3-4 are rotation-only: no two of them had enough parallax"}},
      // A turn does not explain the tracks: exported for a look, said, no success and no
      // quality figure.
      {"no_fit",
       4,
       2,
       0,
       kMisfit,
       kExitPartial,
       {"solved 4 of 4 frames, RMSE", "no track quality figure",
        "the camera moved, but no camera path was found that fits the tracks: no free-motion",
        "RMSE of", "the exports hold that solve, every camera at one position"},
       {"%"}},
      // On a split shot the no-fit sentence speaks of the solve's frames: the others hold an
      // earlier reconstruction's cameras, which may travel.
      {"no_fit_split",
       2,
       2,
       2,
       kMisfit,
       kExitPartial,
       {"split: 2 of", "no camera path was found that fits the tracks of frames 3-4",
        "the exports hold that solve for those frames"},
       {"every camera", "%"}},
      {"undetermined",
       4,
       2,
       0,
       {SolveVerdict::kUndetermined, PathDoubt::kAdjustmentFailed},
       kExitPartial,
       {"solved 4 of 4 frames, RMSE", "no track quality figure",
        "the exports hold a camera path, but the solve cannot vouch for it: its last "
        "adjustment"},
       {"%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TempDir dir;
    FinishedJob job(4, c.solved, c.points, c.earlier, c.map);
    job.m_export_list = {{dir.File("cams.txt"), 1}};
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(FinishBatchRun(job, err), c.code);
    const std::string text = ReadBack(err);
    std::fclose(err);
    for (const std::string& says : c.says) EXPECT_NE(text.find(says), std::string::npos) << text;
    for (const std::string& never : c.never) EXPECT_EQ(text.find(never), std::string::npos) << text;
    EXPECT_EQ(text.find("warning") == std::string::npos,
              c.code != kExitPartial && c.map.verdict != SolveVerdict::kRotationOnly)
        << text;
    // Without a result nothing is exported, and the request is named; a partial result
    // is exported.
    EXPECT_EQ(std::ifstream(dir.File("cams.txt")).good(), c.code != kExitFailed);
    if (c.code == kExitFailed) {
      EXPECT_NE(text.find("not written"), std::string::npos) << text;
    }
  }
}

// Twelve 320 x 180 PGM frames img0000.pgm ... in dir, each pixel `shade(frame, x, y)`;
// returns the frames' template.
template <class Shade>
std::string WriteFrames(const kxtest::TempDir& dir, Shade shade) {
  constexpr int kWidth = 320, kHeight = 180;
  for (int k = 0; k < 12; ++k) {
    std::string pgm = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) pgm += char(shade(k, x, y));
    }
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.pgm", k);
    kxtest::WriteFile(dir.File(name), pgm);
  }
  return dir.File("img####.pgm");
}

// `kalvex --batch-mode frames` through the batch road: its end's exit code and words.
int BatchRunEnd(const std::string& frames, std::string* said) {
  std::vector<const char*> arguments = {"kalvex", "--batch-mode", frames.c_str()};
  CommandlineParserCameraTracking parser;
  parser.Parse(int(arguments.size()), arguments.data());
  EXPECT_FALSE(parser.HasError());
  BatchTracker job(nullptr);
  if (!parser.ConfigureCTrackMgr(&job)) return -1;
  // As the program does before it tracks: the film back and aspects the window gives.
  job.DescribeSequence(parser.Options().pixel_aspect);
  StartBatchTracking(job);
  job.WaitForEnd();
  std::FILE* err = std::tmpfile();
  const int code = FinishBatchRun(job, err);
  *said = ReadBack(err);
  std::fclose(err);
  return code;
}

// A run that solves nothing says why on its summary line, from what it tracked: flat frames
// hold no feature, and frames of noise hold features that no frame hands on, which are not
// called plain. The engine's own warnings on the way
// are for the debug log.
TEST(FinishBatchRunTest, AFailedRunSaysWhyFromWhatItTracked) {
  struct Case {
    const char* what;
    int (*shade)(int frame, int x, int y);
    const char* says;
  };
  const Case cases[] = {
      {"flat grey", [](int, int, int) { return 128; },
       ": no feature point was found in the frames: the frames may be too plain, too dark or too "
       "blurred"},
      {"noise",
       [](int frame, int x, int y) {
         uint32_t h = uint32_t(frame) * 2654435761u ^ uint32_t(y * 320 + x) * 2246822519u;
         h ^= h >> 15;
         h *= 2654435769u;
         h ^= h >> 13;
         return int(h & 0xff);
       },
       ": feature points were found (up to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kxtest::TempDir dir;
    kxtest::LogCapture log(4);
    std::string said;
    EXPECT_EQ(BatchRunEnd(WriteFrames(dir, c.shade), &said), kExitFailed);
    EXPECT_NE(said.find("kalvex: tracking ended without a camera result (0 of 12 frames solved, "
                        "0 3D points)" +
                        std::string(c.says)),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(log.text.find("todo:e2DProjectionState"), std::string::npos) << log.text;
    EXPECT_EQ(log.text.find("numerical problems"), std::string::npos) << log.text;
  }
}

}  // namespace
