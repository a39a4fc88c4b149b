#include "tracking/storage/sequence_notes.h"

#include <gtest/gtest.h>

#include <string>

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
  // name with a blank, a reason with digits.
  notes.unread = {{8, "/shots/a b/img1008.pgm", "ends at row 60 of 180", false},
                  {17, "/shots/a b/img1017.pgm", "cannot be decoded", true}};
  return notes;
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

// A value that is no number, or no rate, leaves the field unset; the rest is read.
TEST(SequenceNotesTest, ValuesThatAreNoNumbersAreNotTaken) {
  for (const char* rate : {"", "fast", "-25", "0", "inf", "nan", "25fps"}) {
    SCOPED_TRACE(rate);
    kxtest::ProjectBytes w(false);
    w.Begin(PF_KEY_KLX);
    w.Begin(PF_KEY_CTRACKMGR);
    w.Begin(PF_KEY_SEQUENCE);
    w.Key(PF_KEY_FRAME_RATE).Text(rate).Eol();
    w.Begin(PF_KEY_UNREAD);
    w.Key(PF_KEY_NUMBER).Text("x").Eol();
    w.Key(PF_KEY_WHY).Text("cannot be decoded").Eol();
    w.End();
    w.End();
    w.End();
    w.End();
    LoadedJob restored;
    kxtest::Load(w.bytes(), restored);
    const SequenceNotes& notes = restored.root.GetSequenceNotes();
    EXPECT_EQ(notes.frame_rate, 0.0);
    ASSERT_EQ(notes.unread.size(), 1u);
    EXPECT_EQ(notes.unread[0].number, 0);
    EXPECT_EQ(notes.unread[0].why, "cannot be decoded");
  }
}

}  // namespace
