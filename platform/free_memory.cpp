#include "platform/free_memory.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// The first word of a file ("max", a number); empty when it cannot be read.
std::string FirstWord(const std::string& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

// The number after `key` in a file of "key value" lines (memory.stat, /proc/meminfo with
// its colon); -1 when it holds none.
long long KeyedValue(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0 || line.size() == key.size()) continue;
    if (line[key.size()] != ' ' && line[key.size()] != ':') continue;
    return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// A path of /proc/self/mountinfo, its octal escapes ("\040" for a space) read back.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool escape = text[i] == '\\' && i + 3 < text.size() &&
                        text.find_first_not_of("01234567", i + 1) >= i + 4;
    if (escape) {
      out += char(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct CgroupMount {
  std::string root;   // the group the mount shows at its top
  std::string point;  // where it is mounted
};

// The mount of the cgroup v2 hierarchy (memory_v1 false) or of the v1 hierarchy holding
// the memory controller that shows `group`: the one whose top is the nearest above it.
bool FindMount(const std::string& root, bool memory_v1, const std::string& group,
               CgroupMount* found) {
  std::ifstream in(root + "/proc/self/mountinfo");
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (dash - words.begin() < 5 || words.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const std::string options = "," + dash[3] + ",";
    if (memory_v1 ? type != "cgroup" || options.find(",memory,") == std::string::npos
                  : type != "cgroup2") {
      continue;
    }
    const std::string top = Unescaped(words[3]);
    const bool above =
        top == "/" || group == top || group.compare(0, top.size() + 1, top + "/") == 0;
    if (!above || (any && top.size() <= found->root.size())) continue;
    *found = {top, Unescaped(words[4])};
    any = true;
  }
  return any;
}

// What a group's folder still allows: its limit less its use, the page cache it holds
// counted as free (the kernel drops that before it ends a process); -1 without a limit.
long long GroupRoom(const std::string& folder, bool memory_v1) {
  const std::string limit_text =
      FirstWord(folder + (memory_v1 ? "/memory.limit_in_bytes" : "/memory.max"));
  const std::string usage_text =
      FirstWord(folder + (memory_v1 ? "/memory.usage_in_bytes" : "/memory.current"));
  if (limit_text.empty() || limit_text == "max" || usage_text.empty()) return -1;
  const long long limit = std::strtoll(limit_text.c_str(), nullptr, 10);
  // Version 1 writes "no limit" as the largest page-aligned number.
  if (limit <= 0 || limit >= (1LL << 60)) return -1;
  const long long usage = std::strtoll(usage_text.c_str(), nullptr, 10);
  const std::string stat = folder + "/memory.stat";
  long long cache = 0;
  for (const char* key : {"active_file", "inactive_file"}) {
    long long value = memory_v1 ? KeyedValue(stat, std::string("total_") + key) : -1;
    if (value < 0) value = KeyedValue(stat, key);
    if (value > 0) cache += value;
  }
  return std::max(0LL, limit - usage + std::min(cache, usage));
}

}  // namespace

long long FreeMemoryUnder(const std::string& root) {
  long long free = KeyedValue(root + "/proc/meminfo", "MemAvailable");
  if (free >= 0) free *= 1024;  // told in kB
  std::ifstream groups(root + "/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    // "hierarchy:controllers:path"; version 2 is hierarchy 0 without controllers.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const bool v2 = line.compare(0, first, "0") == 0 && controllers == ",,";
    const bool v1 = controllers.find(",memory,") != std::string::npos;
    if (!v1 && !v2) continue;
    const std::string group = line.substr(second + 1);
    CgroupMount mount;
    if (!FindMount(root, v1, group, &mount)) continue;
    std::string folder =
        root + mount.point + (mount.root == "/" ? group : group.substr(mount.root.size()));
    const std::string top = root + mount.point;
    // The group and every group above it up to the mount's top: the tightest counts.
    for (;;) {
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      const long long room = GroupRoom(folder, v1);
      if (room >= 0) free = free < 0 ? room : std::min(free, room);
      if (folder.size() <= top.size()) break;
      const size_t slash = folder.rfind('/');
      if (slash == std::string::npos || slash < top.size()) break;
      folder.resize(std::max(slash, top.size()));
    }
  }
  return free;
}

long long FreeMemory() {
  return FreeMemoryUnder(std::string());
}

long long MemoryToSpare(long long free) {
  if (free <= 0) return 0;
  return free - std::min(free / 16, kMostKeptForProgram);
}

}  // namespace platform
