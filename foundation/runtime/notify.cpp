/*
 * Filters messages by level, formats them and stores them in a ring, handing each stored line to
 * the current output. Log formats in stack buffers without the lock; Store takes it, because
 * threads share the ring, the repeat count and the output pointer. The format filter and the hold
 * scope are thread-local, and each scope object remembers the one it replaced. Held lines come
 * back through LogText, which applies no format filter because Log did so before holding them.
 */
#include "foundation/runtime/notify.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/format.h"
#include "platform/string_compare.h"

namespace {

constexpr int kLineBytes = NotifyMessage::kMaxLength + 1;

const char* const kPrefixes[16] = {
    "Always",   "Fatal",    "Warning",  "Notice",   "Info",     "Debug",    "Debug 01", "Debug 02",
    "Debug 03", "Debug 04", "Debug 05", "Debug 06", "Debug 07", "Debug 08", "Debug 09", "Debug 10",
};

const char* const kNames[16] = {
    "always",   "fatal",    "warn",     "notice",   "info",     "debug",    "debug_01", "debug_02",
    "debug_03", "debug_04", "debug_05", "debug_06", "debug_07", "debug_08", "debug_09", "debug_10",
};

// Both lie below 0, so either one silences levels 0 to 15; they differ in that
// SetNotifyLevelByName reports failure for the second.
constexpr int kLevelNever = -1;
constexpr int kLevelUnknownName = -2;

bool IsBlankOrControl(char c) {
  // Without the cast, bytes above 127 would be negative where char is signed and would count as
  // blanks. The terminating NUL does count, which ends the scans in StripClassAndMethod.
  return static_cast<unsigned char>(c) <= 32;
}

thread_local NotifyFormatFilter t_format_filter = nullptr;
thread_local NotifyHoldScope* t_hold = nullptr;

// Built before main so that NFY_LEVEL is read at start-up.
[[maybe_unused]] NotifyContext& g_process_context = NotifyContext::Instance();

}  // namespace

NotifyContext::NotifyContext() : output_(this) {
  if (std::optional<std::string> name = platform::GetEnvironmentVariable("NFY_LEVEL")) {
    level_fixed_ = SetNotifyLevelByName(name->c_str());
  }
}

NotifyContext::~NotifyContext() = default;

NotifyContext& NotifyContext::Instance() {
  // Placement in static storage and never destroyed: static destructors of other
  // objects may still log while the process exits.
  alignas(NotifyContext) static unsigned char storage[sizeof(NotifyContext)];
  static NotifyContext* instance = ::new (storage) NotifyContext;
  return *instance;
}

int NotifyContext::GetNotifyLevel() {
  return Instance().Level();
}

void NotifyContext::SetNotifyLevel(int level) {
  Instance().SetLevel(level);
}

bool NotifyContext::SetGlobalNotifyLevelByName(const char* name) {
  return Instance().SetNotifyLevelByName(name);
}

void NotifyContext::SetOutputFunction(NotifyOutputFunction* output) {
  Instance().SetOutput(output);
}

NotifyOutputFunction* NotifyContext::GetOutputFunction() {
  return Instance().GetOutput();
}

int NotifyContext::LevelFromName(const char* name) {
  if (name == nullptr) return kLevelUnknownName;
  for (int level = 0; level < 16; ++level) {
    // The index in the table is the level: "debug_03" sits at 8.
    if (platform::CompareNoCase(name, kNames[level]) == 0) return level;
  }
  if (platform::CompareNoCase(name, "never") == 0) return kLevelNever;
  return kLevelUnknownName;
}

const char* NotifyContext::LevelPrefix(int level) {
  if (level < 0 || level > 15) return "bad lev.";
  return kPrefixes[level];
}

bool NotifyContext::SetNotifyLevelByName(const char* name) {
  int level = LevelFromName(name);
  level_.store(level, std::memory_order_relaxed);
  return level != kLevelUnknownName;
}

void NotifyContext::SetLevel(int level) {
  if (level_fixed_) return;
  // As unsigned, -1 becomes a huge value, so one comparison rejects both negative levels and those
  // above 15.
  if (static_cast<unsigned>(level) > 15u) {
    platform::ConsolePrintf(stderr, "NotifyContext::SetNotifyLevel: bad level %d\n", level);
    return;
  }
  level_.store(level, std::memory_order_relaxed);
}

void NotifyContext::SetOutput(NotifyOutputFunction* output) {
  std::lock_guard<js::SpinLock> guard(lock_);
  output_ = output;
}

NotifyOutputFunction* NotifyContext::GetOutput() {
  std::lock_guard<js::SpinLock> guard(lock_);
  return output_;
}

// Removes the first "A::B" (and one colon after B, then one blank): messages start with
// the issuing class and method, which only matter when debugging. Only the first pair
// of names goes, so "ns::Class::Method: x" keeps ":Method: x". A name filled in by a
// conversion ("%s::Export: …") stays: dropping it would hand its argument to the next one.
const char* NotifyContext::StripClassAndMethod(const char* format) {
  const char* p = format;
  while (*p != ':') {
    if (IsBlankOrControl(*p) || *p == '%') return format;
    ++p;
  }
  // A lone colon is ordinary text: "Single: colon" stops at the first colon, finds a blank after
  // it and comes back whole.
  if (p[1] != ':') return format;
  p += 2;
  // The second name may end at a blank instead of a colon: "LockArray::Unlock try to" becomes "try
  // to".
  while (*p != ':' && !IsBlankOrControl(*p)) {
    if (*p == '%') return format;
    ++p;
  }
  if (*p == ':') ++p;
  if (*p == ' ') ++p;
  return p;
}

void NotifyContext::Log(int level, const char* format, va_list args) {
  const int current = level_.load(std::memory_order_relaxed);
  if (t_hold != nullptr && level >= 2 && level <= 4) {
    // Held whatever the level now: a later Demote or Release decides whether it shows.
    char filtered[kLineBytes];
    // The filter has to run now, since its scope may have ended by the time the line is released.
    if (t_format_filter) format = t_format_filter(format, filtered, sizeof filtered);
    char text[kLineBytes];
    // Prefix and stripping wait until release, because they depend on the level the line is
    // written at and on the log level then.
    platform::FormatBoundedV(text, sizeof text, format, args);
    t_hold->Hold(this, level, text);
    return;
  }
  if (level > current) return;
  char filtered[kLineBytes];
  if (t_format_filter) format = t_format_filter(format, filtered, sizeof filtered);
  // Stripping the format rather than the finished line leaves argument text alone, and since no
  // conversion is ever removed, the arguments still match.
  if (current < 5) format = StripClassAndMethod(format);

  char line[kLineBytes];
  int prefix_length = platform::FormatBounded(line, sizeof line, "%s: ", LevelPrefix(level));
  int text_length = platform::FormatBoundedV(
      line + prefix_length, sizeof line - static_cast<size_t>(prefix_length), format, args);
  // A negative result counts as empty text, and the cut to 511 keeps the terminator inside the
  // buffer when the reported length is more than fits. "Warning: " takes 9 characters, which
  // leaves 502 for the text.
  int length = prefix_length + (text_length < 0 ? 0 : text_length);
  if (length > NotifyMessage::kMaxLength) length = NotifyMessage::kMaxLength;
  line[length] = '\0';

  try {
    Store(level, line, length);
  } catch (...) {
    // Out of memory or a failing output: the line is lost, the caller goes on.
  }
  // Comes after Store so that the line reaches the output first. A level-1 message dropped by the
  // level test above has already returned and does not abort.
  if (level == 1) std::abort();
}

void NotifyContext::LogText(int level, const char* text) {
  const int current = level_.load(std::memory_order_relaxed);
  if (level > current) return;
  // The text is formatted already: its own "Class::Method:" is what goes below level 5.
  if (current < 5) text = StripClassAndMethod(text);
  char line[kLineBytes];
  // The text goes in as an argument, so percent signs in it are not read as conversions.
  const int length = platform::FormatBounded(line, sizeof line, "%s: %s", LevelPrefix(level), text);
  try {
    Store(level, line, length < 0 ? 0 : std::min(length, NotifyMessage::kMaxLength));
  } catch (...) {
    // As in Log: the line is lost, the caller goes on.
  }
}

void NotifyContext::Store(int level, const char* text, int length) {
  std::lock_guard<js::SpinLock> guard(lock_);
  if (newest_ >= 0) {
    const NotifyMessage& last = *ring_[newest_];
    // The stored text includes the prefix, so the same words at another level are a new line. A
    // repeat is only counted here; the count is written when a different line arrives.
    if (last.length == length && std::memcmp(last.text, text, static_cast<size_t>(length)) == 0) {
      ++repeat_count_;
      return;
    }
  }
  auto put = [this](int line_level, const char* line, int line_length) {
    SharedPtr<NotifyMessage> message = SharedPtr<NotifyMessage>::Make();
    message->level = line_level;
    message->length = line_length;
    std::memcpy(message->text, line, static_cast<size_t>(line_length));
    message->text[line_length] = '\0';
    // Goes from -1 to 0 for the first line and from 1023 back to 0; storing into a used slot drops
    // the ring's handle to the oldest line.
    newest_ = (newest_ + 1) % kRingSize;
    ring_[newest_] = std::move(message);
    if (output_ != nullptr) output_->Output(ring_[newest_]);
  };
  if (repeat_count_ != 0) {
    // 64 bytes are enough: 22 characters before the number, at most 10 digits and 6 after it.
    char repeat[64];
    int repeat_length = platform::FormatBounded(repeat, sizeof repeat,
                                                "Last message repeated %d times", repeat_count_);
    // Cleared before put, so that an output that throws cannot make the same count appear again.
    repeat_count_ = 0;
    put(level, repeat, repeat_length);
  }
  put(level, text, length);
}

void NotifyContext::Output(const SharedPtr<NotifyMessage>& message) {
  // Room for 511 characters and the newline; the copy is written by length and needs no NUL.
  char line[kLineBytes + 1];
  const size_t length = static_cast<size_t>(message->length);
  std::memcpy(line, message->text, length);
  line[length] = '\n';
  std::lock_guard<std::mutex> console(platform::ConsoleMutex());
  std::fwrite(line, 1, length + 1, stderr);
  std::fflush(stderr);
}

int Notify(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  NotifyContext::Instance().Log(level, format, args);
  va_end(args);
  return 0;
}

NotifyFormatScope::NotifyFormatScope(NotifyFormatFilter filter) : previous_(t_format_filter) {
  t_format_filter = filter;
}

NotifyFormatScope::~NotifyFormatScope() {
  t_format_filter = previous_;
}

NotifyHoldScope::NotifyHoldScope() : previous_(t_hold) {
  t_hold = this;
}

NotifyHoldScope::~NotifyHoldScope() {
  Release();
  // Only after Release, which hands the lines to the outer scope if there is one and then puts
  // t_hold back as it found it.
  t_hold = previous_;
  std::free(held_);
}

void NotifyHoldScope::Hold(NotifyContext* context, int level, const char* text) {
  // Capacity goes 8, 16, 32 and so on. If realloc fails, the old block and the lines in it stay
  // valid.
  if (count_ == capacity_) {
    // Plain memory: a failing allocation loses the line, never throws out of Notify.
    const int capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    void* grown = std::realloc(held_, sizeof(Held) * static_cast<size_t>(capacity));
    if (grown == nullptr) return;
    held_ = static_cast<Held*>(grown);
    capacity_ = capacity;
  }
  Held& line = held_[count_++];
  // Only the pointer is kept, so the context must live until the line is released.
  line.context = context;
  line.level = level;
  std::snprintf(line.text, sizeof line.text, "%s", text);
}

void NotifyHoldScope::Release() {
  WriteHeld(-1);
}

void NotifyHoldScope::Demote(int level) {
  WriteHeld(level);
}

void NotifyHoldScope::WriteHeld(int level) {
  // Written as this scope's lines, not held again by it.
  NotifyHoldScope* const holding = t_hold;
  t_hold = previous_;
  const int count = count_;
  // Emptied first, so a later Release, such as the destructor's after a Demote, writes nothing
  // twice. The block is kept for further lines.
  count_ = 0;
  for (int i = 0; i < count; ++i) {
    const Held& line = held_[i];
    // A line never becomes more urgent: Demote(3) turns a warning into a notice but leaves an info
    // at 4.
    const int at = level < 0 ? line.level : std::max(level, line.level);
    if (t_hold != nullptr && at >= 2 && at <= 4) {
      // This appends to the outer scope's own array, so the reference into held_ stays valid. A
      // line demoted to 5 is outside the held range and goes straight to LogText.
      t_hold->Hold(line.context, at, line.text);
    } else {
      line.context->LogText(at, line.text);
    }
  }
  t_hold = holding;
}
