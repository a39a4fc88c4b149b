#include "tracking/storage/sequence_notes.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <set>
#include <utility>

#include "foundation/project/data_base_in.h"
#include "foundation/project/data_base_out.h"
#include "foundation/runtime/notify.h"
#include "image/image_list.h"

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
  std::string in_list_text = "0";
  bool CheckForField(DataBaseIn& in, const char* key) override {
    if (in.IsField(key, PF_KEY_NUMBER)) {
      numbered = ParseText(GetText(in), &note.number);
    } else if (in.IsField(key, PF_KEY_IN_LIST)) {
      in_list_text = GetText(in);
      note.in_list = in_list_text == "1";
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

// The number a file's name ends in (its last run of digits, the folder left aside), as a
// sequence of numbered files numbers its frames; -1 without one.
int64_t NumberInName(const std::string& file) {
  const size_t slash = file.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t start = 0, end = 0;
  if (!FindLastDigitRun(name.c_str(), &start, &end)) return -1;
  int64_t value = 0;
  for (size_t i = start; i < end; ++i) {
    value = value * 10 + (name[i] - '0');
    if (value > INT32_MAX) return -1;
  }
  return value;
}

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
    const UnreadFrameNote& note = record.note;
    if (!record.numbered) {
      Notify(2,
             "SequenceNotes::CheckForField: \"Sequence\": unread-frame note \"%.200s\" "
             "refused, it has no frame number",
             note.file.c_str());
    } else if (note.number < 0) {
      Notify(2,
             "SequenceNotes::CheckForField: \"Sequence\": unread-frame note of frame %d "
             "\"%.200s\" refused, a frame number is never negative",
             note.number, note.file.c_str());
    } else if (record.in_list_text != "0" && record.in_list_text != "1") {
      Notify(2,
             "SequenceNotes::CheckForField: \"Sequence\": unread-frame note of frame %d "
             "\"%.200s\" refused, its list mark \"%.40s\" is neither 0 nor 1",
             note.number, note.file.c_str(), record.in_list_text.c_str());
    } else {
      unread.push_back(note);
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

void SequenceNotes::DropNotesThatDoNotFit(const std::vector<ListedFrame>& frames) {
  std::vector<int32_t> frame_numbers;
  // A sequence of numbered files: every frame's name ends in its number. A list file numbers
  // its lines instead, whatever the names.
  bool named_by_number = !frames.empty();
  int64_t first = INT64_MAX, last = INT64_MIN;
  for (const ListedFrame& frame : frames) {
    frame_numbers.push_back(frame.number);
    named_by_number = named_by_number && NumberInName(frame.file) == frame.number;
    first = std::min<int64_t>(first, frame.number);
    last = std::max<int64_t>(last, frame.number);
  }
  std::sort(frame_numbers.begin(), frame_numbers.end());
  const auto listed = [&](int32_t number) {
    return std::binary_search(frame_numbers.begin(), frame_numbers.end(), number);
  };
  std::set<std::pair<int32_t, std::string>> noted;
  std::set<int32_t> taken_out;
  const auto refuse = [](const UnreadFrameNote& note, const char* why) {
    Notify(2,
           "SequenceNotes::DropNotesThatDoNotFit: \"Sequence\": unread-frame note of "
           "frame %d \"%.200s\" refused, %s",
           note.number, note.file.c_str(), why);
    return true;
  };
  std::erase_if(unread, [&](const UnreadFrameNote& note) {
    if (!noted.emplace(note.number, note.file).second) {
      // Each note is a frame of the shot in the summaries: a second one would count twice.
      Notify(2,
             "SequenceNotes::DropNotesThatDoNotFit: \"Sequence\": second unread-frame "
             "note of frame %d \"%.200s\" refused",
             note.number, note.file.c_str());
      return true;
    }
    if (note.in_list) {
      return !listed(note.number) && refuse(note, "the project holds no such frame");
    }
    // A frame taken out of the list before the run: a frame of the shot beside the list's.
    if (listed(note.number)) return refuse(note, "the frame list holds that frame");
    if (!taken_out.insert(note.number).second) {
      return refuse(note, "another note of that frame comes before it");
    }
    if (named_by_number && NumberInName(note.file) != note.number) {
      taken_out.erase(note.number);
      return refuse(note, "its file name does not end in that number");
    }
    const int64_t new_first = std::min<int64_t>(first, note.number);
    const int64_t new_last = std::max<int64_t>(last, note.number);
    if (new_last - new_first >= kMaxShotSpan) {
      taken_out.erase(note.number);
      char why[96];
      std::snprintf(why, sizeof why, "the shot would span more than %lld frame numbers",
                    static_cast<long long>(kMaxShotSpan));
      return refuse(note, why);
    }
    first = new_first;
    last = new_last;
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
