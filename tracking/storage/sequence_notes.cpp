#include "tracking/storage/sequence_notes.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <set>
#include <utility>

#include "foundation/project/data_base_in.h"
#include "foundation/project/data_base_out.h"
#include "foundation/runtime/notify.h"

namespace {

// A stored text value; file names may be as long as the system allows.
std::string GetText(DataBaseIn& in) {
  return in.GetText(PATH_MAX);
}

template <class Number>
bool ParseText(const std::string& text, Number* value) {
  Number parsed{};
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, parsed);
  if (error != std::errc() || at != end) return false;
  *value = parsed;
  return true;
}

template <class Number>
std::string NumberText(Number value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string();
}

class UnreadRecord : public DataBase {
 public:
  UnreadFrameNote note;
  bool numbered = false;
  bool CheckForField(DataBaseIn& in, const char* key) override {
    if (in.IsField(key, PF_KEY_NUMBER)) {
      numbered = ParseText(GetText(in), &note.number);
    } else if (in.IsField(key, PF_KEY_IN_LIST)) {
      note.in_list = GetText(in) == "1";
    } else if (in.IsField(key, PF_KEY_FILENAME)) {
      note.file = GetText(in);
    } else if (in.IsField(key, PF_KEY_WHY)) {
      note.why = GetText(in);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

bool SequenceNotes::CheckForField(DataBaseIn& in, const char* key) {
  if (in.IsField(key, PF_KEY_FRAME_RATE)) {
    const std::string text = GetText(in);
    double rate = 0.0;
    if (ParseText(text, &rate) && IsFrameRate(rate)) {
      frame_rate = rate;
    } else {
      // The exports key at this rate, some as a whole number: 3e9 would not fit one.
      Notify(2,
             "SequenceNotes::CheckForField: \"Sequence\": frame rate \"%.40s\" refused, "
             "not a rate of %g to %g frames per second",
             text.c_str(), kMinFrameRate, kMaxFrameRate);
    }
  } else if (in.IsField(key, PF_KEY_UNREAD)) {
    UnreadRecord record;
    record.RestoreObject(in);
    if (record.numbered) {
      unread.push_back(record.note);
    } else {
      Notify(2,
             "SequenceNotes::CheckForField: \"Sequence\": unread-frame note \"%.200s\" "
             "refused, it has no frame number",
             record.note.file.c_str());
    }
  } else if (in.IsField(key, PF_KEY_VERDICT)) {
    const std::string word = GetText(in);
    if (!SolveVerdictFromName(word.c_str(), &verdict.verdict)) {
      Notify(2,
             "SequenceNotes::CheckForField: \"Sequence\": verdict \"%.40s\" refused, it names "
             "none; the solve is judged again",
             word.c_str());
      verdict = MapVerdict();
    }
  } else if (in.IsField(key, PF_KEY_DOUBT)) {
    const std::string word = GetText(in);
    if (!PathDoubtFromName(word.c_str(), &verdict.doubt)) {
      Notify(2,
             "SequenceNotes::CheckForField: \"Sequence\": doubt \"%.40s\" refused, it names none",
             word.c_str());
      verdict.doubt = PathDoubt::kNone;
    }
  } else {
    return false;
  }
  return true;
}

void SequenceNotes::DropNotesThatDoNotFit(std::vector<int32_t> frame_numbers) {
  std::sort(frame_numbers.begin(), frame_numbers.end());
  std::set<std::pair<int32_t, std::string>> noted;
  std::erase_if(unread, [&](const UnreadFrameNote& note) {
    if (!noted.emplace(note.number, note.file).second) {
      // Each note is a frame of the shot in the summaries: a second one would count twice.
      Notify(2,
             "SequenceNotes::DropNotesThatDoNotFit: \"Sequence\": second unread-frame "
             "note of frame %d \"%.200s\" refused",
             note.number, note.file.c_str());
      return true;
    }
    if (note.in_list &&
        !std::binary_search(frame_numbers.begin(), frame_numbers.end(), note.number)) {
      Notify(2,
             "SequenceNotes::DropNotesThatDoNotFit: \"Sequence\": unread-frame note of "
             "frame %d \"%.200s\" refused, the project holds no such frame",
             note.number, note.file.c_str());
      return true;
    }
    return false;
  });
}

void WriteSequenceNotes(DataBaseOut& out, const SequenceNotes& notes, bool solve_marked) {
  if (notes.Empty() && !solve_marked) return;
  out.BeginObject(PF_KEY_SEQUENCE);
  if (IsFrameRate(notes.frame_rate)) {
    out.WriteString(PF_KEY_FRAME_RATE, NumberText(notes.frame_rate).c_str());
  }
  for (const UnreadFrameNote& note : notes.unread) {
    out.BeginObject(PF_KEY_UNREAD);
    out.WriteString(PF_KEY_NUMBER, NumberText(note.number).c_str());
    out.WriteString(PF_KEY_IN_LIST, note.in_list ? "1" : "0");
    out.WriteString(PF_KEY_FILENAME, note.file.c_str());
    out.WriteString(PF_KEY_WHY, note.why.c_str());
    out.EndObject();
  }
  if (notes.verdict.verdict != SolveVerdict::kNone) {
    out.WriteString(PF_KEY_VERDICT, SolveVerdictName(notes.verdict.verdict));
    if (notes.verdict.doubt != PathDoubt::kNone) {
      out.WriteString(PF_KEY_DOUBT, PathDoubtName(notes.verdict.doubt));
    }
  }
  out.EndObject();
}
