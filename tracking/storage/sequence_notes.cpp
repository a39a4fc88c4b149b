#include "tracking/storage/sequence_notes.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "foundation/project/data_base_in.h"
#include "foundation/project/data_base_out.h"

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
  bool CheckForField(DataBaseIn& in, const char* key) override {
    if (in.IsField(key, PF_KEY_NUMBER)) {
      ParseText(GetText(in), &note.number);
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
    double rate = 0.0;
    if (ParseText(GetText(in), &rate) && rate > 0.0 && std::isfinite(rate)) frame_rate = rate;
  } else if (in.IsField(key, PF_KEY_UNREAD)) {
    UnreadRecord record;
    record.RestoreObject(in);
    unread.push_back(record.note);
  } else {
    return false;
  }
  return true;
}

void WriteSequenceNotes(DataBaseOut& out, const SequenceNotes& notes) {
  if (notes.Empty()) return;
  out.BeginObject(PF_KEY_SEQUENCE);
  if (notes.frame_rate > 0.0) {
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
  out.EndObject();
}
