#include "tracking/storage/sequence_notes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/locale.h"
#include "tracking/storage/project_job_for_test.h"

namespace {

using kxtest::Job;
using kxtest::LoadedJob;

// A reader that does not know the notes, as every reader before them: it skips the object
// as it skips any unknown one.
class OlderRoot : public CTrackMgrRoot {
 public:
  bool CheckForField(DataBaseIn& in, const char* key) override {
    if (in.IsField(key, PF_KEY_SEQUENCE)) return false;
    return CTrackMgrRoot::CheckForField(in, key);
  }
};

SequenceNotes SomeNotes(double rate) {
  SequenceNotes notes;
  notes.frame_rate = rate;
  // Numbers whose binary integers would be an object mark (8 is the varint 0x10), a file
  // name with a blank, a reason with digits; the frame read in vain is one of the
  // fixture's (file numbers 0 to 4).
  notes.unread = {{8, "/shots/a b/img1008.pgm", "ends at row 60 of 180", false},
                  {2, "/shots/a b/img1002.pgm", "cannot be decoded", true}};
  notes.verdict = {SolveVerdict::kUndetermined, PathDoubt::kStartsDisagree,
                   VerdictFigure::Degrees(4.25, 2.0)};
  notes.breaks = {{TrackBreakKind::kTooFewLinks, 3, 13, 3, 7},
                  {TrackBreakKind::kTracksLost, 4, 141, 0, 0}};
  return notes;
}

// Every verdict and doubt a run can take comes back as it was saved, in both modes, also
// alone in the notes (a verdict is the only note of most projects); a project without one
// reads kNone, which is judged as it is opened.
TEST(SequenceNotesTest, EveryVerdictComesBackAsSaved) {
  const SolveVerdict verdicts[] = {SolveVerdict::kNone,         SolveVerdict::kFreeMotion,
                                   SolveVerdict::kRotationOnly, SolveVerdict::kSplit,
                                   SolveVerdict::kNoFit,        SolveVerdict::kUndetermined,
                                   SolveVerdict::kHardlyMoved,  SolveVerdict::kFailed};
  const PathDoubt doubts[] = {PathDoubt::kNone,
                              PathDoubt::kAdjustmentFailed,
                              PathDoubt::kResectionFailed,
                              PathDoubt::kRmseBeyondLimit,
                              PathDoubt::kPointsRemoved,
                              PathDoubt::kStartsDisagree,
                              PathDoubt::kFocalUndetermined,
                              PathDoubt::kTracksUnexplained,
                              PathDoubt::kZoomOrTravel,
                              PathDoubt::kPathUndetermined,
                              PathDoubt::kStartUnconfirmed,
                              PathDoubt::kTracksDrift};
  std::vector<Verdict> table;
  for (const SolveVerdict verdict : verdicts) table.push_back({verdict, PathDoubt::kNone});
  for (const PathDoubt doubt : doubts) table.push_back({SolveVerdict::kUndetermined, doubt});
  table.push_back({SolveVerdict::kHardlyMoved, PathDoubt::kFocalUndetermined});
  // With the figure that decided them, in each unit, figures no short decimal holds among
  // them; under a decimal comma too, which the texts never take.
  table.push_back(
      {SolveVerdict::kNoFit, PathDoubt::kNone, VerdictFigure::Pixels(0.41273, 1.0 / 3)});
  table.push_back({SolveVerdict::kUndetermined, PathDoubt::kFocalUndetermined,
                   VerdictFigure::Share(0.0179, 0.015)});
  table.push_back(
      {SolveVerdict::kUndetermined, PathDoubt::kStartsDisagree, VerdictFigure::Share(0.051, 0.03)});
  table.push_back(
      {SolveVerdict::kUndetermined, PathDoubt::kStartUnconfirmed, VerdictFigure::Starts(1, 3)});
  const kxtest::DecimalCommaLocale comma;
  for (bool binary : {false, true}) {
    for (const Verdict& verdict : table) {
      SCOPED_TRACE(std::string(binary ? "binary " : "ascii ") + SolveVerdictName(verdict.verdict) +
                   " / " + PathDoubtName(verdict.doubt) + (verdict.measure ? " measured" : ""));
      Job saved;
      kxtest::BuildFixture(saved);
      std::erase_if(saved.points, [](const auto& p) { return !p; });
      for (size_t i = 0; i < saved.points.size(); ++i) saved.points[i]->SetId(int32_t(i));
      saved.map_kind = ProjectMapKind::kFreeMotion;
      SequenceNotes notes;
      notes.verdict = verdict;
      CTrackMgrContents contents = saved.Contents();
      contents.sequence_notes = &notes;
      const std::string file = kxtest::Save(contents, binary);
      EXPECT_EQ(file.find("Verdict") != std::string::npos,
                !binary && verdict.verdict != SolveVerdict::kNone);
      LoadedJob restored;
      kxtest::Load(file, restored);
      EXPECT_EQ(restored.root.GetSolveVerdict(), verdict);
      EXPECT_EQ(restored.root.GetSolveVerdict().measure, verdict.measure);
      EXPECT_EQ(kxtest::Save(restored.root.Contents(), binary), file);
    }
  }
}

// The notes come back as written beside the frames, in both modes; a reader that does not
// know them reads the rest of the job as if they were not there. Rates whose single-
// precision bytes hold an object mark (2.25 is 0x40100000) are among them.
TEST(SequenceNotesTest, RoundTripAndOlderReadersSkipThem) {
  const double rates[] = {30.0, 30000.0 / 1001.0, 2.25, 0.0};
  for (bool binary : {false, true}) {
    for (double rate : rates) {
      SCOPED_TRACE(std::string(binary ? "binary " : "ascii ") + std::to_string(rate));
      Job saved;
      kxtest::BuildFixture(saved);
      std::erase_if(saved.points, [](const auto& p) { return !p; });
      for (size_t i = 0; i < saved.points.size(); ++i) saved.points[i]->SetId(int32_t(i));
      saved.map_kind = ProjectMapKind::kFreeMotion;
      const SequenceNotes notes = SomeNotes(rate);
      CTrackMgrContents contents = saved.Contents();
      const std::string without = kxtest::Save(contents, binary);
      contents.sequence_notes = &notes;
      const std::string with = kxtest::Save(contents, binary);
      ASSERT_NE(with, without);

      LoadedJob restored;
      kxtest::Load(with, restored);
      EXPECT_EQ(restored.root.GetSequenceNotes().frame_rate, rate);
      EXPECT_EQ(restored.root.GetSequenceNotes().unread, notes.unread);
      EXPECT_EQ(restored.root.GetSolveVerdict(), notes.verdict);
      EXPECT_EQ(restored.root.GetSolveVerdict().measure, notes.verdict.measure);
      EXPECT_EQ(restored.root.GetSequenceNotes().breaks, notes.breaks);
      // A save of the loaded job writes them again.
      EXPECT_EQ(kxtest::Save(restored.root.Contents(), binary), with);

      LoadedJob older;
      OlderRoot root;
      root.SetLinks(older.root.GetLinks());
      const std::string file = with;
      {
        kxtest::TempFile temp(file);
        DataBaseIn in;
        in.Open(temp.path());
        ASSERT_TRUE(kxtest::ReadObjectKey(in, PF_KEY_KLX));
        in.GetIdentifier();
        ASSERT_NO_THROW(root.Read(in));
        EXPECT_TRUE(AtBlockEnd(in));
      }
      EXPECT_TRUE(root.GetSequenceNotes().Empty());
      EXPECT_EQ(kxtest::Save(root.Contents(), binary), without);
    }
  }
}

// The fixture saved with a rate of 25 and three notes, as ascii text.
std::string SavedWithNotes() {
  Job saved;
  kxtest::BuildFixture(saved);
  SequenceNotes notes;
  notes.frame_rate = 25.0;
  notes.unread = {{8, "/shots/img0008.pgm", "is missing", false},
                  {3, "/shots/img0003.pgm", "cannot be decoded", true},
                  {9, "/shots/img0009.pgm", "is missing", false}};
  notes.verdict = {SolveVerdict::kNoFit, PathDoubt::kNone, VerdictFigure::Pixels(0.5, 0.25)};
  notes.breaks = {{TrackBreakKind::kCameraNotPlaced, 2, 40, 12, 0}};
  CTrackMgrContents contents = saved.Contents();
  contents.sequence_notes = &notes;
  return kxtest::Save(contents, false);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A damaged or hand-edited value is refused as it is read, with a warning naming the
// object and why; the project opens with the rest. Rates outside what the sequence page
// offers would reach the exports (some convert them to a whole number).
TEST(SequenceNotesTest, ValuesThatDoNotFitAreRefusedWithAWarning) {
  const std::string good = SavedWithNotes();
  const std::string rate = "FrameRate \"25\"";
  const std::string note3 = "Number \"3\"";
  const struct {
    const char* what;
    std::string bytes;
    double rate;
    std::vector<int32_t> notes;  // the numbers of the notes kept
    const char* warning;         // "" for none
  } cases[] = {
      {"as saved", good, 25.0, {8, 3, 9}, ""},
      {"lowest rate", Replaced(good, rate, "FrameRate \"0.01\""), 0.01, {8, 3, 9}, ""},
      {"highest rate", Replaced(good, rate, "FrameRate \"99.99\""), 99.99, {8, 3, 9}, ""},
      {"rate 0",
       Replaced(good, rate, "FrameRate \"0\""),
       0.0,
       {8, 3, 9},
       "frame rate \"0\" refused"},
      {"rate 1e-60",
       Replaced(good, rate, "FrameRate \"1e-60\""),
       0.0,
       {8, 3, 9},
       "frame rate \"1e-60\" refused"},
      {"rate 3e9",
       Replaced(good, rate, "FrameRate \"3e9\""),
       0.0,
       {8, 3, 9},
       "frame rate \"3e9\" refused"},
      {"rate 100",
       Replaced(good, rate, "FrameRate \"100\""),
       0.0,
       {8, 3, 9},
       "frame rate \"100\" refused"},
      {"rate nan",
       Replaced(good, rate, "FrameRate \"nan\""),
       0.0,
       {8, 3, 9},
       "frame rate \"nan\" refused"},
      {"rate inf",
       Replaced(good, rate, "FrameRate \"inf\""),
       0.0,
       {8, 3, 9},
       "frame rate \"inf\" refused"},
      {"rate -25",
       Replaced(good, rate, "FrameRate \"-25\""),
       0.0,
       {8, 3, 9},
       "frame rate \"-25\" refused"},
      {"rate 25fps",
       Replaced(good, rate, "FrameRate \"25fps\""),
       0.0,
       {8, 3, 9},
       "frame rate \"25fps\" refused"},
      {"rate empty",
       Replaced(good, rate, "FrameRate \"\""),
       0.0,
       {8, 3, 9},
       "frame rate \"\" refused"},
      {"note without a number",
       Replaced(good, note3, "Number \"x\""),
       25.0,
       {8, 9},
       "unread-frame note \"/shots/img0003.pgm\" refused, it has no frame number"},
      {"second note of a frame",
       Replaced(Replaced(good, "Number \"9\"", "Number \"8\""), "img0009", "img0008"),
       25.0,
       {8, 3},
       "second unread-frame note of frame 8 \"/shots/img0008.pgm\" refused"},
      {"read in vain, no frame of the shot",
       Replaced(good, note3, "Number \"17\""),
       25.0,
       {8, 9},
       "unread-frame note of frame 17 \"/shots/img0003.pgm\" refused, the project holds no "
       "such frame"},
      {"list mark neither 0 nor 1",
       Replaced(good, "InList \"0\"", "InList \"yes\""),
       25.0,
       {3, 9},
       "unread-frame note of frame 8 \"/shots/img0008.pgm\" refused, its list mark \"yes\" "
       "is neither 0 nor 1"},
      // Frames taken out before the run (InList 0): frames of the shot beside the list's.
      {"taken out, negative number",
       Replaced(good, "Number \"8\"", "Number \"-5\""),
       25.0,
       {3, 9},
       "unread-frame note of frame -5 \"/shots/img0008.pgm\" refused, a frame number is never "
       "negative"},
      {"taken out, yet in the frame list",
       Replaced(good, "Number \"8\"", "Number \"2\""),
       25.0,
       {3, 9},
       "unread-frame note of frame 2 \"/shots/img0008.pgm\" refused, the frame list holds "
       "that frame"},
      {"taken out, a second note of the frame with another file",
       Replaced(good, "Number \"9\"", "Number \"8\""),
       25.0,
       {8, 3},
       "second unread-frame note of frame 8 \"/shots/img0009.pgm\" refused"},
      // The fixture's frames are 0 to 4: 8 and 9 lie past a gap no wider than its five.
      {"taken out, past a gap wider than the frames",
       Replaced(good, "Number \"9\"", "Number \"10\""),
       25.0,
       {8, 3},
       "unread-frame note of frame 10 \"/shots/img0009.pgm\" refused, the frame lies outside "
       "the shot's frames"},
      {"taken out, far beyond the frames",
       Replaced(good, "Number \"9\"", "Number \"9999\""),
       25.0,
       {8, 3},
       "unread-frame note of frame 9999 \"/shots/img0009.pgm\" refused, the frame lies "
       "outside the shot's frames"},
      {"read in vain, far beyond the frames",
       Replaced(good, "Number \"3\"", "Number \"9999\""),
       25.0,
       {8, 9},
       "unread-frame note of frame 9999 \"/shots/img0003.pgm\" refused, the project holds no "
       "such frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::LogCapture log;
    LoadedJob restored;
    ASSERT_NO_THROW(kxtest::Load(c.bytes, restored));
    EXPECT_EQ(restored.root.GetImageList().size(), 5u);  // the fixture's frames
    const SequenceNotes& notes = restored.root.GetSequenceNotes();
    EXPECT_EQ(notes.frame_rate, c.rate);
    std::vector<int32_t> kept;
    for (const UnreadFrameNote& note : notes.unread) kept.push_back(note.number);
    EXPECT_EQ(kept, c.notes);
    if (*c.warning == '\0') {
      EXPECT_EQ(log.text.find("Sequence"), std::string::npos) << log.text;
    } else {
      EXPECT_TRUE(log.Has(std::string("Warning: \"Sequence\": ") + c.warning)) << log.text;
    }
  }
  // A verdict word that names none is refused: the solve is judged as one saved without it.
  kxtest::LogCapture log;
  LoadedJob restored;
  ASSERT_NO_THROW(
      kxtest::Load(Replaced(good, "Verdict \"no fit\"", "Verdict \"perfect\""), restored));
  EXPECT_EQ(restored.root.GetSolveVerdict(), Verdict());
  EXPECT_FALSE(restored.root.GetSolveVerdict().measure);
  EXPECT_TRUE(log.Has("Warning: \"Sequence\": verdict \"perfect\" refused")) << log.text;
}

// A break without its frame or kind, or with a count that is no number of nought or more, is
// refused with a warning: the summaries then name the frames it cut off without a why, as
// for a project saved before breaks were kept.
TEST(SequenceNotesTest, ABreakThatDoesNotFitIsRefused) {
  const std::string good = SavedWithNotes();
  const TrackBreak saved{TrackBreakKind::kCameraNotPlaced, 2, 40, 12, 0};
  const struct {
    const char* what;
    std::string bytes;
    const char* warning;  // "" for none, the break kept
  } cases[] = {
      {"as saved", good, ""},
      {"no frame", Replaced(good, "Index \"2\"", ""), "it names no frame"},
      {"negative frame", Replaced(good, "Index \"2\"", "Index \"-2\""), "it names no frame"},
      {"unknown kind", Replaced(good, "Why \"camera-not-placed\"", "Why \"gremlins\""),
       "its kind names none"},
      {"count no number", Replaced(good, "Found \"12\"", "Found \"twelve\""),
       "a count is no number"},
      {"negative count", Replaced(good, "Tracked \"40\"", "Tracked \"-40\""),
       "a count is no number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::LogCapture log;
    LoadedJob restored;
    ASSERT_NO_THROW(kxtest::Load(c.bytes, restored));
    const std::vector<TrackBreak>& breaks = restored.root.GetSequenceNotes().breaks;
    if (*c.warning == '\0') {
      EXPECT_EQ(breaks, std::vector<TrackBreak>{saved});
      EXPECT_EQ(log.text.find("Sequence"), std::string::npos) << log.text;
    } else {
      EXPECT_TRUE(breaks.empty());
      EXPECT_TRUE(log.Has(std::string("Warning: \"Sequence\": track break refused, ") + c.warning))
          << log.text;
    }
    // The rest of the notes stands.
    EXPECT_EQ(restored.root.GetSolveVerdict().verdict, SolveVerdict::kNoFit);
  }
}

// A verdict's figure that does not fit it is refused whole, with a warning; the verdict
// stands, and its words name the limit alone, as for a project saved before figures were
// kept.
TEST(SequenceNotesTest, AFigureThatDoesNotFitItsVerdictIsRefused) {
  const std::string good = SavedWithNotes();
  const std::string figure = "Figure \"0.5\"", unit = "Unit \"px\"";
  const struct {
    const char* what;
    std::string bytes;
    const char* warning;  // "" for none, the figure kept
  } cases[] = {
      {"as saved", good, ""},
      {"no figure at all",
       Replaced(Replaced(Replaced(good, figure, ""), "Limit \"0.25\"", ""), unit, ""), ""},
      {"figure not a number", Replaced(good, figure, "Figure \"nan\""),
       "the figure \"nan\" of the verdict \"no fit\" refused, its figure or limit is no number"},
      {"figure negative", Replaced(good, figure, "Figure \"-0.5\""),
       "the figure \"-0.5\" of the verdict \"no fit\" refused, its figure or limit is no number"},
      {"limit missing", Replaced(good, "Limit \"0.25\"", ""),
       "the figure \"0.5\" of the verdict \"no fit\" refused, its figure or limit is no number"},
      {"unit naming none", Replaced(good, unit, "Unit \"furlongs\""),
       "the figure \"0.5\" of the verdict \"no fit\" refused, its unit names none"},
      {"unit missing", Replaced(good, unit, ""),
       "the figure \"0.5\" of the verdict \"no fit\" refused, its unit names none"},
      {"unit not the verdict's", Replaced(good, unit, "Unit \"degrees\""),
       "the figure \"0.5\" of the verdict \"no fit\" refused, its verdict is said in no such "
       "unit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::LogCapture log;
    LoadedJob restored;
    ASSERT_NO_THROW(kxtest::Load(c.bytes, restored));
    const Verdict& verdict = restored.root.GetSolveVerdict();
    EXPECT_EQ(verdict, Verdict(SolveVerdict::kNoFit));
    if (*c.warning == '\0') {
      EXPECT_EQ(log.text.find("Sequence"), std::string::npos) << log.text;
      EXPECT_EQ(verdict.measure.has_value(), c.bytes == good);
    } else {
      EXPECT_FALSE(verdict.measure);
      EXPECT_TRUE(log.Has(std::string("Warning: \"Sequence\": ") + c.warning)) << log.text;
    }
  }
}

// A sequence of numbered files names each frame taken out by its number; a list file
// numbers its lines, whatever the names. Of many notes beyond the frames only those the
// span of a shot reaches are kept.
TEST(SequenceNotesTest, TakenOutFramesFitTheSequencesNames) {
  const std::vector<SequenceNotes::ListedFrame> numbered = {{10, "shots/img0010.png"},
                                                            {11, "shots/img0011.png"}};
  const std::vector<SequenceNotes::ListedFrame> listed = {{0, "shots/a.png"}, {1, "shots/b.png"}};
  const struct {
    const char* what;
    const std::vector<SequenceNotes::ListedFrame>* frames;
    UnreadFrameNote note;
    const char* warning;  // "" when it is kept
  } cases[] = {
      {"numbered", &numbered, {12, "/shots/img0012.png", "is missing", false}, ""},
      {"numbered, another number",
       &numbered,
       {9999, "/shots/img0012.png", "is missing", false},
       "unread-frame note of frame 9999 \"/shots/img0012.png\" refused, its file name does "
       "not end in that number"},
      {"numbered, digits only in the folder",
       &numbered,
       {12, "/shots12/img.png", "is missing", false},
       "its file name does not end in that number"},
      {"list file", &listed, {3, "/shots/c.png", "is missing", false}, ""},
      {"list file, far beyond its lines",
       &listed,
       {7, "/shots/c.png", "is missing", false},
       "unread-frame note of frame 7 \"/shots/c.png\" refused, the frame lies outside the "
       "shot's frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::LogCapture log;
    SequenceNotes notes;
    notes.unread = {c.note};
    notes.DropNotesThatDoNotFit(*c.frames);
    if (*c.warning == '\0') {
      EXPECT_EQ(notes.unread.size(), 1u);
      EXPECT_EQ(log.text.find("Sequence"), std::string::npos) << log.text;
    } else {
      EXPECT_TRUE(notes.unread.empty());
      EXPECT_TRUE(log.Has(c.warning)) << log.text;
    }
  }

  // Frames taken out one after the other continue the shot, in whatever order they are
  // noted, up to the span a shot reaches.
  SequenceNotes many;
  for (int32_t number = 100011; number >= 12; --number) {
    many.unread.push_back(
        {number, "/shots/img" + std::to_string(number) + ".png", "is missing", false});
  }
  kxtest::LogCapture log;
  many.DropNotesThatDoNotFit(numbered);
  // From frame 10 the shot reaches frame 100009 at most.
  int32_t highest = 0;
  for (const UnreadFrameNote& note : many.unread) highest = std::max(highest, note.number);
  EXPECT_EQ(many.unread.size(), size_t(100009 - 12 + 1));
  EXPECT_EQ(highest, 100009);
  EXPECT_TRUE(log.Has("frame 100010 \"/shots/img100010.png\" refused, the shot would span"));
}

// A frame of a shot of frames 0 to 19 (files img0000.png to img0019.png) is noted once,
// and a frame taken out before the run is one of the shot: beside the list's frames or at
// its ends, not far beyond them, whatever its list mark says.
TEST(SequenceNotesTest, EachNoteIsOneFrameOfTheShot) {
  std::vector<SequenceNotes::ListedFrame> shot;
  for (int32_t number = 0; number < 20; ++number) {
    if (number == 7) continue;  // taken out before the run
    shot.push_back({number, "/shots/img00" + std::string(number < 10 ? "0" : "") +
                                std::to_string(number) + ".png"});
  }
  const auto note = [](int32_t number, const char* file, bool in_list) {
    return UnreadFrameNote{number, file, "cannot be read", in_list};
  };
  const struct {
    const char* what;
    std::vector<UnreadFrameNote> notes;
    std::vector<int32_t> kept;
    const char* warning;  // "" for none
  } cases[] = {
      {"read in vain, a frame of the list", {note(10, "/shots/img0010.png", true)}, {10}, ""},
      {"taken out inside the list", {note(7, "/shots/img0007.png", false)}, {7}, ""},
      {"taken out at both ends, one after the other",
       {note(21, "/shots/img0021.png", false), note(20, "/shots/img0020.png", false)},
       {21, 20},
       ""},
      {"read in vain, outside the list",
       {note(9999, "/shots/img9999.png", true)},
       {},
       "frame 9999 \"/shots/img9999.png\" refused, the project holds no such frame"},
      {"taken out, far outside the list",
       {note(9999, "/shots/img9999.png", false)},
       {},
       "frame 9999 \"/shots/img9999.png\" refused, the frame lies outside the shot's frames"},
      {"read in vain twice, under another name",
       {note(10, "/shots/img0010.png", true), note(10, "/other/img0010.png", true)},
       {10},
       "second unread-frame note of frame 10 \"/other/img0010.png\" refused"},
      {"taken out, then read in vain under another name",
       {note(7, "/shots/img0007.png", false), note(7, "/shots/x/img0007.png", true)},
       {7},
       "second unread-frame note of frame 7 \"/shots/x/img0007.png\" refused"},
      // A note refused for itself leaves the frame to its next one.
      {"a refused note, then the frame's own",
       {note(7, "/shots/img0007.png", true), note(7, "/shots/img0007.png", false)},
       {7},
       "frame 7 \"/shots/img0007.png\" refused, the project holds no such frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::LogCapture log;
    SequenceNotes notes;
    notes.unread = c.notes;
    notes.DropNotesThatDoNotFit(shot);
    std::vector<int32_t> kept;
    for (const UnreadFrameNote& kept_note : notes.unread) {
      kept.push_back(kept_note.number);
      // A note kept is kept whole: its file and reason as noted.
      const auto noted = std::find(c.notes.begin(), c.notes.end(), kept_note);
      EXPECT_NE(noted, c.notes.end()) << kept_note.number << " \"" << kept_note.file << "\"";
    }
    EXPECT_EQ(kept, c.kept);
    if (*c.warning == '\0') {
      EXPECT_EQ(log.text.find("Sequence"), std::string::npos) << log.text;
    } else {
      EXPECT_TRUE(log.Has(c.warning)) << log.text;
    }
  }
}

}  // namespace
