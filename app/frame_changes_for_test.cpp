// Linked only into the program's test build (kalvex_for_test), never into kalvex: the
// process tests' stand-in for a frame file that goes away or changes while a run reads the
// sequence, after the check before tracking has read it whole.
//
// KALVEX_CHANGE_FRAMES_FOR_TEST="FIRST[-LAST]=REPLACEMENT": just before the frame cache
// first decodes a frame numbered FIRST to LAST, its file is replaced by a copy of the file
// REPLACEMENT (an empty file, a cut one, a picture of another size), or removed when
// REPLACEMENT is empty. Unset, nothing changes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "image/image_cache.h"
#include "platform/environment.h"

namespace {

struct FrameChange {
  long first = 0;
  long last = -1;
  std::string replacement;
};

FrameChange g_change;
std::mutex g_mutex;
std::set<int32_t> g_changed;  // each frame's file is changed once

void ChangeFrame(int32_t number, const char* file) {
  if (number < g_change.first || number > g_change.last) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_changed.insert(number).second) return;
  std::error_code error;
  std::filesystem::remove(file, error);
  if (!g_change.replacement.empty()) {
    std::filesystem::copy_file(g_change.replacement, file, error);
  }
  if (error) std::fprintf(stderr, "frame change for test: %s: %s\n", file, error.message().c_str());
}

// Installed before main runs, so the first frame the program decodes is already seen.
[[maybe_unused]] const bool g_installed = [] {
  const std::optional<std::string> text =
      platform::GetEnvironmentVariable("KALVEX_CHANGE_FRAMES_FOR_TEST");
  if (!text) return false;
  const char* p = text->c_str();
  char* end = nullptr;
  g_change.first = std::strtol(p, &end, 10);
  g_change.last = g_change.first;
  if (*end == '-') g_change.last = std::strtol(end + 1, &end, 10);
  if (*end != '=') {
    std::fprintf(stderr, "frame change for test: \"%s\" is not FIRST[-LAST]=REPLACEMENT\n", p);
    std::exit(2);
  }
  g_change.replacement = end + 1;
  ImageCache::SetFrameReadHook(&ChangeFrame);
  return true;
}();

}  // namespace
