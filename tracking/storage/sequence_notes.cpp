#include "tracking/storage/sequence_notes.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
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

class BreakRecord : public DataBase {
 public:
  TrackBreak at;
  bool indexed = false, kind_named = false, counts_read = true;
  bool CheckForField(DataBaseIn& in, const char* key) override {
    if (in.IsField(key, PF_KEY_INDEX)) {
      indexed = ParseText(GetText(in), &at.frame) && at.frame >= 0;
    } else if (in.IsField(key, PF_KEY_WHY)) {
      kind_named = TrackBreakKindFromName(GetText(in).c_str(), &at.kind);
    } else if (in.IsField(key, PF_KEY_TRACKED)) {
      counts_read = ReadCount(in, &at.tracked) && counts_read;
    } else if (in.IsField(key, PF_KEY_FOUND)) {
      counts_read = ReadCount(in, &at.found) && counts_read;
    } else if (in.IsField(key, PF_KEY_NEEDED)) {
      counts_read = ReadCount(in, &at.needed) && counts_read;
    } else {
      return false;
    }
    return true;
  }

 private:
  static bool ReadCount(DataBaseIn& in, int32_t* count) {
    return ParseText(GetText(in), count) && *count >= 0;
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

namespace {

// A figure or limit as kept: a finite number of nought or more.
bool ParseMeasure(const std::optional<std::string>& text, double* value) {
  return text && ParseText(*text, value) && std::isfinite(*value) && *value >= 0.0;
}

}  // namespace

void SequenceNotes::RestoreObject(DataBaseIn& in) {
  figure_texts_ = FigureTexts();
  DataBase::RestoreObject(in);
  const FigureTexts texts = std::exchange(figure_texts_, FigureTexts());
  verdict.measure.reset();
  // An older project keeps no figure; a verdict refused takes its figure with it.
  if (verdict.verdict == SolveVerdict::kNone || (!texts.figure && !texts.limit && !texts.unit)) {
    return;
  }
  VerdictFigure measure;
  const char* why = nullptr;
  if (!ParseMeasure(texts.figure, &measure.figure) || !ParseMeasure(texts.limit, &measure.limit)) {
    why = "its figure or limit is no number of nought or more";
  } else if (!texts.unit || !FigureUnitFromName(texts.unit->c_str(), &measure.unit)) {
    why = "its unit names none";
  } else if (!VerdictTakesUnit(verdict, measure.unit)) {
    why = "its verdict is said in no such unit";
  }
  if (why) {
    // The verdict stands; its words then name only the limit.
    Notify(2,
           "SequenceNotes::RestoreObject: \"Sequence\": the figure \"%.40s\" of the verdict "
           "\"%s\" refused, %s",
           texts.figure ? texts.figure->c_str() : "", SolveVerdictName(verdict.verdict), why);
    return;
  }
  verdict.measure = measure;
}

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
  } else if (in.IsField(key, PF_KEY_BREAK)) {
    BreakRecord record;
    record.RestoreObject(in);
    if (record.indexed && record.kind_named && record.counts_read) {
      breaks.push_back(record.at);
    } else {
      // Without it the summaries only name the frames the restart cut off.
      Notify(2, "SequenceNotes::CheckForField: \"Sequence\": track break refused, %s",
             !record.indexed      ? "it names no frame"
             : !record.kind_named ? "its kind names none"
                                  : "a count is no number of nought or more");
    }
  } else if (in.IsField(key, PF_KEY_VERDICT)) {
    const std::string word = GetText(in);
    if (!SolveVerdictFromName(word.c_str(), &verdict.verdict)) {
      Notify(2,
             "SequenceNotes::CheckForField: \"Sequence\": verdict \"%.40s\" refused, it names "
             "none; the solve is judged again",
             word.c_str());
      verdict = Verdict();
    }
  } else if (in.IsField(key, PF_KEY_DOUBT)) {
    const std::string word = GetText(in);
    if (!PathDoubtFromName(word.c_str(), &verdict.doubt)) {
      Notify(2,
             "SequenceNotes::CheckForField: \"Sequence\": doubt \"%.40s\" refused, it names none",
             word.c_str());
      verdict.doubt = PathDoubt::kNone;
    }
  } else if (in.IsField(key, PF_KEY_FIGURE)) {
    figure_texts_.figure = GetText(in);
  } else if (in.IsField(key, PF_KEY_LIMIT)) {
    figure_texts_.limit = GetText(in);
  } else if (in.IsField(key, PF_KEY_UNIT)) {
    figure_texts_.unit = GetText(in);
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
  for (const ListedFrame& frame : frames) {
    frame_numbers.push_back(frame.number);
    named_by_number = named_by_number && NumberInName(frame.file) == frame.number;
  }
  std::sort(frame_numbers.begin(), frame_numbers.end());
  frame_numbers.erase(std::unique(frame_numbers.begin(), frame_numbers.end()), frame_numbers.end());
  const auto listed = [&](int32_t number) {
    return std::binary_search(frame_numbers.begin(), frame_numbers.end(), number);
  };
  // The shot's frames step by the list's least gap. Frames taken out beyond the list's
  // ends continue it by that step, one after the other, or lie past a gap a folder of
  // numbered files may leave, no wider than the list's frames times the step.
  int64_t step = 0;
  for (size_t i = 1; i < frame_numbers.size(); ++i) {
    const int64_t gap = int64_t(frame_numbers[i]) - frame_numbers[i - 1];
    if (step == 0 || gap < step) step = gap;
  }
  if (step == 0) step = 1;
  int64_t first = frame_numbers.empty() ? 0 : frame_numbers.front();
  int64_t last = frame_numbers.empty() ? -1 : frame_numbers.back();
  const auto refuse = [](const UnreadFrameNote& note, const char* why) {
    Notify(2,
           "SequenceNotes::DropNotesThatDoNotFit: \"Sequence\": unread-frame note of "
           "frame %d \"%.200s\" refused, %s",
           note.number, note.file.c_str(), why);
  };
  std::vector<bool> refused(unread.size(), false);
  std::set<int32_t> noted;
  std::vector<size_t> beyond;  // frames taken out before the run outside the list's span
  for (size_t i = 0; i < unread.size(); ++i) {
    const UnreadFrameNote& note = unread[i];
    if (noted.count(note.number) != 0) {
      // Each note is a frame of the shot in the summaries, whatever file it names: a second
      // one would count twice.
      Notify(2,
             "SequenceNotes::DropNotesThatDoNotFit: \"Sequence\": second unread-frame "
             "note of frame %d \"%.200s\" refused",
             note.number, note.file.c_str());
      refused[i] = true;
    } else if (note.in_list) {
      if (!listed(note.number)) {
        refuse(note, "the project holds no such frame");
        refused[i] = true;
      }
    } else if (listed(note.number)) {
      // A frame taken out of the list before the run: a frame of the shot beside the list's.
      refuse(note, "the frame list holds that frame");
      refused[i] = true;
    } else if (named_by_number && NumberInName(note.file) != note.number) {
      refuse(note, "its file name does not end in that number");
      refused[i] = true;
    } else if (note.number < first || note.number > last) {
      beyond.push_back(i);
    }
    // A note refused for itself does not stand in the way of the frame's next one.
    if (!refused[i]) noted.insert(note.number);
  }
  // Outward from the list's ends: the nearest first, each accepted only where it continues
  // the shot.
  std::sort(beyond.begin(), beyond.end(), [&](size_t a, size_t b) {
    const int64_t da =
        unread[a].number < first ? first - unread[a].number : unread[a].number - last;
    const int64_t db =
        unread[b].number < first ? first - unread[b].number : unread[b].number - last;
    return da < db;
  });
  const int64_t list_first = first, list_last = last;
  const int64_t reach = int64_t(frame_numbers.size()) * step;
  for (const size_t i : beyond) {
    const UnreadFrameNote& note = unread[i];
    const bool continues =
        note.number == first - step || note.number == last + step ||
        (note.number < list_first ? list_first - note.number : note.number - list_last) <= reach;
    const int64_t new_first = std::min<int64_t>(first, note.number);
    const int64_t new_last = std::max<int64_t>(last, note.number);
    if (!continues || frame_numbers.empty()) {
      refuse(note, "the frame lies outside the shot's frames");
      refused[i] = true;
    } else if (new_last - new_first >= kMaxShotSpan) {
      char why[96];
      std::snprintf(why, sizeof why, "the shot would span more than %lld frame numbers",
                    static_cast<long long>(kMaxShotSpan));
      refuse(note, why);
      refused[i] = true;
    } else {
      first = new_first;
      last = new_last;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < unread.size(); ++i) {
    if (refused[i]) continue;
    // Never a string moved onto itself: it would be left empty.
    if (kept != i) unread[kept] = std::move(unread[i]);
    ++kept;
  }
  unread.resize(kept);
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
    if (const std::optional<VerdictFigure>& measure = notes.verdict.measure) {
      out.WriteString(PF_KEY_FIGURE, NumberText(measure->figure).c_str());
      out.WriteString(PF_KEY_LIMIT, NumberText(measure->limit).c_str());
      out.WriteString(PF_KEY_UNIT, FigureUnitName(measure->unit));
    }
  }
  for (const TrackBreak& at : notes.breaks) {
    out.BeginObject(PF_KEY_BREAK);
    out.WriteString(PF_KEY_INDEX, NumberText(at.frame).c_str());
    out.WriteString(PF_KEY_WHY, TrackBreakKindName(at.kind));
    out.WriteString(PF_KEY_TRACKED, NumberText(at.tracked).c_str());
    out.WriteString(PF_KEY_FOUND, NumberText(at.found).c_str());
    out.WriteString(PF_KEY_NEEDED, NumberText(at.needed).c_str());
    out.EndObject();
  }
  out.EndObject();
}
