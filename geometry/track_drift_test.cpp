/*
 * Tests the drift measure in two stages. Exact straight-line residuals check the fit of one track,
 * and a simulated room supplies whole sets of tracks whose changes come from camera travel,
 * tracker error or both. The room tests look at the verdict rather than the exact coherence, and
 * the last test covers inputs that allow no verdict.
 */
#include "geometry/track_drift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(TrackDriftTest, AChangeIsTheSlopeOverTheFramesATrackSpans) {
  struct Case {
    const char* name;
    // Listed in ascending order, because the expected span is taken as the last frame less the
    // first.
    std::vector<double> frames;
    double slope[2];
    bool fits;
  } cases[] = {
      {"eight frames in a row", {0, 1, 2, 3, 4, 5, 6, 7}, {0.1, -0.05}, true},
      {"a gap", {3, 4, 5, 6, 20, 21, 22, 23}, {0.02, 0.0}, true},
      {"seven frames", {0, 1, 2, 3, 4, 5, 6}, {0.1, 0.1}, false},
      {"one frame", {5, 5, 5, 5, 5, 5, 5, 5}, {0.1, 0.1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DriftObservation> observations;
    for (const double t : c.frames) {
      DriftObservation o;
      o.frame = t;
      // The constant offsets 0.3 and -0.2 must drop out of the fit. For the case with a gap, slope
      // 0.02 over frames 3 to 23 gives a change of 0.4 although only eight frames were seen.
      o.residual[0] = 0.3 + c.slope[0] * t;
      o.residual[1] = -0.2 + c.slope[1] * t;
      observations.push_back(o);
    }
    double change[2] = {0.0, 0.0};
    ASSERT_EQ(FitTrackDrift(observations, change), c.fits);
    if (!c.fits) continue;
    const double span = c.frames.back() - c.frames.front();
    EXPECT_NEAR(change[0], c.slope[0] * span, 1e-12);
    EXPECT_NEAR(change[1], c.slope[1] * span, 1e-12);
  }
}

// Tracks looking into a room: directions in a wide cone, each point's depth set by the wall
// it lies on. A camera travelling sideways changes each track's error in proportion to its
// inverse depth (less the mean the turn takes); the tracker adds a change of its own.
std::vector<TrackDriftSample> Room(size_t tracks, double travel, double own, unsigned seed) {
  // A given seed repeats the same room, so a failure can be reproduced from the seed printed with
  // it.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> across(-0.6, 0.6), down(-0.35, 0.35);
  std::normal_distribution<double> error(0.0, own);
  std::vector<TrackDriftSample> samples;
  std::vector<double> inverse_depth;
  for (size_t i = 0; i < tracks; ++i) {
    TrackDriftSample s;
    const double x = across(random), y = down(random);
    s.direction = vm::Vector3{x, y, 1.0};
    // A back wall at 15, a side wall nearing the camera on the left, a floor below.
    double depth = 15.0;
    // Directions have z = 1, so this is the depth where the ray meets the wall: x = -0.4 gives 10.
    // The wall comes before the back wall only for x below about -0.27.
    if (x < -0.2) depth = std::min(depth, 4.0 / (-x));
    if (y > 0.15) depth = std::min(depth, 2.0 / y);
    inverse_depth.push_back(1.0 / depth);
    samples.push_back(s);
  }
  double mean = 0.0;
  for (const double v : inverse_depth) mean += v;
  // Taken over all tracks before any change is set, hence the second loop.
  mean /= double(tracks);
  for (size_t i = 0; i < tracks; ++i) {
    // A travel of 0.05 separates depths 10 and 15 by 1000 * 0.05 * (0.1 - 0.0667) = 1.7 pixels,
    // well above an own error of 0.4. At 0.005 the gap is 0.17 and is lost in it.
    samples[i].change[0] = 1000.0 * travel * (inverse_depth[i] - mean) + error(random);
    samples[i].change[1] = error(random);
  }
  return samples;
}

TEST(TrackDriftTest, NeighboursDriftAlikeOnlyWhereTheCameraTravelled) {
  struct Case {
    const char* name;
    size_t tracks;
    double travel, own;  // units over the shot; px of the tracker's own change
    bool shared;
  } cases[] = {
      {"a turn, 300 tracks", 300, 0.0, 0.4, false},
      {"a turn, 60 tracks", 60, 0.0, 0.4, false},
      {"a turn, 5000 tracks (some compared)", 5000, 0.0, 0.4, false},
      {"a thousandth of a unit", 300, 0.001, 0.4, false},
      {"0.005 units", 300, 0.005, 0.4, false},
      {"0.05 units", 300, 0.05, 0.4, true},
      {"0.1 units", 300, 0.1, 0.4, true},
      {"0.05 units, 5000 tracks", 5000, 0.05, 0.4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five rooms for each case, so that the verdict does not hang on one lucky draw.
    for (unsigned seed = 1; seed <= 5; ++seed) {
      const DriftCoherence coherence = MeasureDriftCoherence(Room(c.tracks, c.travel, c.own, seed));
      EXPECT_EQ(coherence.tracks, c.tracks);
      ASSERT_TRUE(std::isfinite(coherence.coherence));
      EXPECT_EQ(coherence.Shared(), c.shared)
          << "seed " << seed << ": " << coherence.coherence << " against " << coherence.limit;
    }
  }
}

TEST(TrackDriftTest, TooFewTracksOrNoChangeIsNoSample) {
  std::vector<TrackDriftSample> few = Room(kLeastDriftTracks - 1, 0.1, 0.4, 1);
  std::vector<TrackDriftSample> still = Room(100, 0.0, 0.0, 1);
  std::vector<TrackDriftSample> unusable = Room(kLeastDriftTracks + 5, 0.1, 0.4, 1);
  // Six tracks lose their direction and a seventh gets a NaN change, so 25 tracks leave 18. The
  // set is large enough as passed and falls below the minimum only once these are dropped.
  for (size_t i = 0; i < 6; ++i) unusable[i].direction = vm::Vector3{0.0, 0.0, 0.0};
  unusable[6].change[0] = std::nan("");
  struct Case {
    const char* name;
    // A reference, so the vectors above must outlive the table.
    const std::vector<TrackDriftSample>& tracks;
    size_t counted;
  } cases[] = {{"too few", few, kLeastDriftTracks - 1},
               {"no change", still, 100},
               {"no direction or no change", unusable, kLeastDriftTracks - 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DriftCoherence coherence = MeasureDriftCoherence(c.tracks);
    EXPECT_EQ(coherence.tracks, c.counted);
    // The still room has enough tracks but no change to divide by; the other two stop at the track
    // count. In each case coherence stays NaN, and a comparison with NaN is false, so Shared() is
    // too.
    EXPECT_TRUE(std::isnan(coherence.coherence));
    EXPECT_FALSE(coherence.Shared());
  }
}

}  // namespace
