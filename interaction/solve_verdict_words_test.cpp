#include "interaction/solve_verdict_words.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "interaction/tracker_job_for_test.h"
#include "testing/locale.h"

namespace {

const Verdict kNoFit{SolveVerdict::kNoFit};

Verdict Doubted(PathDoubt doubt, std::optional<VerdictFigure> measure = std::nullopt) {
  return {SolveVerdict::kUndetermined, doubt, measure};
}

// Every place of a sentence filled (a percent sign may follow a figure).
void ExpectEveryPlaceFilled(const std::string& said) {
  for (size_t at = said.find('%'); at != std::string::npos; at = said.find('%', at + 1)) {
    EXPECT_FALSE(at + 1 < said.size() && std::isdigit(static_cast<unsigned char>(said[at + 1])))
        << said;
  }
}

// The words' places take their arguments in order, a figure as its digits on either side of
// the point whatever the figure; a sentence for every doubt. Without the figure a verdict
// kept (a project saved before figures were), the sentence names the RMSE the summary
// names where the doubt is the RMSE, and a limit where it is the same for every shot.
TEST(SolveVerdictWordsTest, PlacesTakeTheirArgumentsInTheBatchsDigits) {
  EXPECT_EQ(uic::DecimalArguments(1.5468, 3), (std::vector<std::string>{"1", "547"}));
  EXPECT_EQ(uic::DecimalArguments(0.04, 1), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(uic::NoFitSentence(kNoFit, 0.6694, true, "25-39", false)
                .English()
                .find("fits the tracks of frames 25-39: no free-motion solve from any two of them"),
            std::string("the camera moved, but no camera path was found that ").size());
  // A tripod run tried no free-motion start, and its sentences say none.
  for (const std::string frames : {"", "25-39", "7"}) {
    SCOPED_TRACE(frames);
    for (const bool searched : {true, false}) {
      const std::string said =
          uic::NoFitSentence(kNoFit, 0.6694, searched, frames, frames == "7").English();
      EXPECT_EQ(said.find('%'), std::string::npos) << said;
      EXPECT_NE(said.find(frames.empty() ? "RMSE of 0.669 px, more than a camera that only turns"
                                         : "RMSE of 0.669 px there, more than a camera that"),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("free-motion") != std::string::npos, searched && frames != "7") << said;
    }
  }
  const struct {
    PathDoubt doubt;
    const char* names;  // what the sentence names of its figure or limit; "" for nothing
  } doubts[] = {
      {PathDoubt::kNone, ""},
      {PathDoubt::kAdjustmentFailed, ""},
      {PathDoubt::kResectionFailed, "more than 10.0 % of its cameras"},
      {PathDoubt::kRmseBeyondLimit, "an RMSE of 0.313 px, more than the tracker's own error"},
      {PathDoubt::kPointsRemoved, "more than 25.0 % of its tracks"},
      {PathDoubt::kStartsDisagree,
       "more than 2.0 degrees apart or whose focal lengths lie more "
       "than 3.0 % apart"},
      {PathDoubt::kFocalUndetermined, "only to more than 1.5 %, the most the solve vouches for"},
      {PathDoubt::kTracksUnexplained, "less than 95.0 % of all the tracks' observations"},
      {PathDoubt::kZoomOrTravel, ""},
      {PathDoubt::kPathUndetermined, "only to more than 8.0 % of the path's length"},
      {PathDoubt::kStartUnconfirmed, "fewer than 3 of the starts"},
      {PathDoubt::kTracksDrift, ""},
      {PathDoubt::kUnmeasured, ""},
  };
  for (const auto& d : doubts) {
    const std::string said = uic::UndeterminedSentence(Doubted(d.doubt), 0.3126).English();
    SCOPED_TRACE(said);
    EXPECT_EQ(said.rfind("the exports hold a camera path, but the solve cannot vouch for it", 0),
              0u);
    if (*d.names != '\0') {
      EXPECT_NE(said.find(d.names), std::string::npos);
    } else {
      EXPECT_EQ(said.find_first_of("0123456789"), std::string::npos);
    }
    ExpectEveryPlaceFilled(said);
  }
}

// Each measured doubt, and a turn that fits no path, names its figure and its limit with
// their unit, in the batch's digits under a decimal comma too; a figure that would read as
// its limit gets the decimals that tell them apart, and a figure in a unit the doubt is not
// said in counts as none.
TEST(SolveVerdictWordsTest, EachSentenceNamesItsFigureAndLimit) {
  const struct {
    Verdict verdict;
    const char* names;
  } cases[] = {
      {Doubted(PathDoubt::kResectionFailed, VerdictFigure::Share(0.125, 0.1)),
       "it: 12.5 % of its cameras could not be placed from the points they see, more than the "
       "10.0 % a path"},
      {Doubted(PathDoubt::kRmseBeyondLimit, VerdictFigure::Pixels(1.23456, 1.0)),
       "it leaves an RMSE of 1.235 px, more than the 1.000 px the tracker's own error leaves"},
      {Doubted(PathDoubt::kPointsRemoved, VerdictFigure::Share(0.3141, 0.25)),
       "dropped the points of 31.4 % of its tracks, which lay behind the cameras, more than the "
       "25.0 %"},
      {Doubted(PathDoubt::kStartsDisagree, VerdictFigure::Degrees(4.216, 2.0)),
       "whose cameras look up to 4.2 degrees apart, more than the 2.0 degrees within which two "
       "paths are one"},
      {Doubted(PathDoubt::kStartsDisagree, VerdictFigure::Share(0.0512, 0.03)),
       "whose focal lengths lie up to 5.1 % apart, more than the 3.0 % within which two paths "
       "are one"},
      {Doubted(PathDoubt::kFocalUndetermined, VerdictFigure::Share(0.0179, 0.015)),
       "the tracks fix the focal length only to 1.8 %, more than the 1.5 % the solve vouches "
       "for"},
      // Rounded to the limit's decimals it would read as the limit.
      {Doubted(PathDoubt::kFocalUndetermined, VerdictFigure::Share(0.01502, 0.015)),
       "only to 1.502 %, more than the 1.5 %"},
      {Doubted(PathDoubt::kTracksUnexplained, VerdictFigure::Share(0.875, 0.95)),
       "the path explains only 87.5 % of all the tracks' observations, less than the 95.0 %"},
      // The limit's own decimals where it has more.
      {Doubted(PathDoubt::kZoomOrTravel, VerdictFigure{0.224, 0.15, FigureUnit::kPercent}),
       "its focal length changes by 0.22 % over the shot, more than the 0.15 % a lens that "
       "keeps one focal length leaves"},
      {Doubted(PathDoubt::kPathUndetermined, VerdictFigure::Share(0.186, 0.08)),
       "the camera's positions only to 18.6 % of the path's length, more than the 8.0 % the "
       "solve vouches for"},
      {Doubted(PathDoubt::kStartUnconfirmed, VerdictFigure::Starts(1, 3)),
       "only 1 of the starts from pairs of frames came to a path that explains the tracks, "
       "fewer than the 3 the solve asks for"},
      {Doubted(PathDoubt::kTracksDrift, VerdictFigure::Share(0.42, 0.15)),
       "neighbouring tracks share 42.0 % of their drift, more than the 15.0 % the tracker's "
       "own errors share"},
      {Doubted(PathDoubt::kFocalUndetermined, VerdictFigure::Degrees(4.0, 2.0)),
       "only to more than 1.5 %, the most the solve vouches for"},
      {{SolveVerdict::kNoFit, PathDoubt::kNone, VerdictFigure::Pixels(0.41273, 0.3172)},
       "leaves an RMSE of 0.413 px, more than the 0.317 px a camera that only turns leaves"},
  };
  for (const bool comma : {false, true}) {
    std::optional<kxtest::DecimalCommaLocale> locale;
    if (comma) locale.emplace();
    for (const auto& c : cases) {
      const std::string said = c.verdict.verdict == SolveVerdict::kNoFit
                                   ? uic::NoFitSentence(c.verdict, 0.5, true).English()
                                   : uic::UndeterminedSentence(c.verdict, 0.5).English();
      SCOPED_TRACE(said);
      EXPECT_NE(said.find(c.names), std::string::npos);
      ExpectEveryPlaceFilled(said);
    }
  }
  // A turn over some frames of the shot: the frames first, then the figure and the limit.
  EXPECT_NE(uic::NoFitSentence(
                {SolveVerdict::kNoFit, PathDoubt::kNone, VerdictFigure::Pixels(0.6694, 0.25)}, 0.5,
                false, "25-39", false)
                .English()
                .find("fits the tracks of frames 25-39: the pure-rotation (tripod) solve leaves "
                      "an RMSE of 0.669 px there, more than the 0.250 px"),
            std::string::npos);
}

// A shot that hardly moved names how far its tracks move and the edge for its kind, in both
// modes; a motion that would read as its edge gets the decimals that tell them apart.
TEST(SolveVerdictWordsTest, HardlyMovedNamesTheMotionAndItsLimit) {
  const struct {
    double motion, limit;
    bool focal_given;
    const char* names;
  } cases[] = {
      {2.34, 6.0, false,
       "its tracks move 2.3 px over the shot, less than the 6.0 px a solve of its kind needs to "
       "tell the focal length and the path from the frames): the frames determine neither"},
      {0.46, 1.0, true,
       "its tracks move 0.5 px over the shot, less than the 1.0 px a solve of its kind needs to "
       "tell the path from the frames): the frames do not determine the camera's path; the "
       "focal length is the one given"},
      {5.97, 6.0, false, "its tracks move 5.97 px over the shot, less than the 6.0 px"},
  };
  for (const bool comma : {false, true}) {
    std::optional<kxtest::DecimalCommaLocale> locale;
    if (comma) locale.emplace();
    for (const auto& c : cases) {
      const std::string said = uic::HardlyMovedSentence(c.motion, c.limit, c.focal_given).English();
      SCOPED_TRACE(said);
      EXPECT_NE(said.find(c.names), std::string::npos);
      ExpectEveryPlaceFilled(said);
    }
  }
}

// Where the tracks broke off beside the solved path, the sentence says why from what the job
// counted there: the frame, the features tracked into it and found in it, and what a frame
// needs where the links decided it; with nothing found, no kind needs naming.
TEST(SolveVerdictWordsTest, ABreakSaysWhyFromWhatWasCounted) {
  const struct {
    TrackBreak at;
    const char* names;
  } cases[] = {
      {{TrackBreakKind::kTracksLost, 52, 40, 3, 0},
       "the tracks broke off at frame 52: only 3 of the 40 features tracked into it from the "
       "frame before are found in it, fewer than the tenth the reconstruction needs to go on, so "
       "it started again after that frame, and the solved path does not reach across it"},
      {{TrackBreakKind::kTooFewLinks, 52, 13, 3, 7},
       "the tracks broke off at frame 52: only 3 of the 13 features tracked into it from the "
       "frame before are found in it, fewer than the 7 a frame needs to join the camera path"},
      {{TrackBreakKind::kCameraNotPlaced, 52, 30, 12, 0},
       "its camera could not be placed from the 12 of the 30 features tracked into it"},
      {{TrackBreakKind::kStageFailed, 52, 30, 12, 0},
       "the reconstruction could not go on from the 12 of the 30 features tracked into it"},
      // Nothing found: whatever the kind.
      {{TrackBreakKind::kTooFewLinks, 52, 25, 0, 7},
       "the tracks broke off at frame 52: none of the 25 features tracked into it from the "
       "frame before is found in it, so the reconstruction started again after it"},
  };
  for (const auto& c : cases) {
    const std::string said = uic::TrackBreakSentence(c.at, "52").English();
    SCOPED_TRACE(said);
    EXPECT_NE(said.find(c.names), std::string::npos);
    ExpectEveryPlaceFilled(said);
  }
}

// A verdict with its figure, saved with the project and read back, says the same sentence
// in both modes: the figure is kept exactly, not as the words round it.
TEST(SolveVerdictWordsTest, AVerdictReadBackSaysTheSameSentence) {
  const Verdict verdicts[] = {
      Doubted(PathDoubt::kFocalUndetermined, VerdictFigure::Share(0.0179123, 0.015)),
      Doubted(PathDoubt::kStartsDisagree, VerdictFigure::Degrees(2.0004, 2.0)),
      {SolveVerdict::kNoFit, PathDoubt::kNone, VerdictFigure::Pixels(0.41273, 1.0 / 3)},
  };
  for (const bool ascii : {true, false}) {
    for (const Verdict& verdict : verdicts) {
      const auto sentence = [](const Verdict& v) {
        return v.verdict == SolveVerdict::kNoFit ? uic::NoFitSentence(v, 0.5, true).English()
                                                 : uic::UndeterminedSentence(v, 0.5).English();
      };
      SCOPED_TRACE(sentence(verdict));
      kxtest::TempDir dir;
      uic::MetaCTracker job;
      ASSERT_EQ(job.SetSequence(kxtest::WritePgmFrames(dir, 4, 64, 48)), 0);
      job.SetSolveVerdict(verdict);
      const std::string path = dir.File("job.kpz");
      ASSERT_TRUE(job.SaveProject(path.c_str(), ascii));
      uic::MetaCTracker reopened;
      ASSERT_TRUE(reopened.LoadProject(path.c_str()));
      EXPECT_EQ(reopened.GetSolveVerdict().measure, verdict.measure);
      EXPECT_EQ(sentence(reopened.GetSolveVerdict()), sentence(verdict));
    }
  }
}

}  // namespace
