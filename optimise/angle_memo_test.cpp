#include "optimise/angle_memo.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Angles = std::array<double, 3>;

// What a call site builds from the angles, and how often it was asked to.
struct Built {
  Angles angles;
  int serial;
};

TEST(MemoAtAngles, BuildsAnewWheneverAnAngleDiffersInAnyBit) {
  struct Case {
    const char* name;
    Angles angles;
    bool built;  // anew, after the row before
  };
  const Case rows[] = {
      {"first call", {0.3, -0.2, 0.15}, true},
      {"the same angles", {0.3, -0.2, 0.15}, false},
      {"roll alone differs", {0.3, -0.2, -0.15}, true},
      {"tilt alone differs", {0.3, -0.25, -0.15}, true},
      {"pan one ulp up", {std::nextafter(0.3, 1.0), -0.25, -0.15}, true},
      {"back to an earlier camera", {0.3, -0.2, 0.15}, true},
      {"roll +0", {0.3, -0.2, 0.0}, true},
      {"roll -0, equal by value", {0.3, -0.2, -0.0}, true},
      {"roll -0 again", {0.3, -0.2, -0.0}, false},
  };
  int serial = 0, last = 0;
  for (const Case& row : rows) {
    const Angles& a = row.angles;
    const Built& got = MemoAtAngles<Built>(a[0], a[1], a[2], [&] { return Built{a, ++serial}; });
    SCOPED_TRACE(row.name);
    EXPECT_EQ(std::memcmp(got.angles.data(), a.data(), sizeof(a)), 0);
    EXPECT_EQ(got.serial != last, row.built);
    last = got.serial;
  }
}

TEST(MemoAtAngles, CallSitesAndThreadsKeepTheirOwn) {
  // Two call sites of one type at the same angles build their own values; two threads
  // asking in turn for different cameras each get their own camera's, every time.
  auto site_a = [](double pan) {
    return MemoAtAngles<double>(pan, 0.0, 0.0, [&] { return pan + 1.0; });
  };
  auto site_b = [](double pan) {
    return MemoAtAngles<double>(pan, 0.0, 0.0, [&] { return pan + 2.0; });
  };
  EXPECT_EQ(site_a(0.5), 1.5);
  EXPECT_EQ(site_b(0.5), 2.5);
  EXPECT_EQ(site_a(0.5), 1.5);
  int mixed[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const double pan = t == 0 ? 0.25 : -0.25;
      for (int i = 0; i < 5000; ++i) mixed[t] += site_a(pan) != pan + 1.0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mixed[0], 0);
  EXPECT_EQ(mixed[1], 0);
}

}  // namespace
