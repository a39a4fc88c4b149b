#include "optimise/path_spread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/numeric/linear_solver.h"

namespace {

// A camera travelling `travel` units along x while it turns a little, looking down +z at
// points 10 to 20 units away; every camera sees every point.
struct Scene {
  std::vector<PathSpreadCamera> cameras;
  std::vector<vm::Vector3> points;
  std::vector<PathSpreadObservation> observations;
};

vm::Vector3 Turn(const vm::Vector3& axis_angle, const vm::Vector3& v) {
  const double angle = axis_angle.Length();
  if (angle == 0.0) return v;
  const vm::Vector3 k = axis_angle * (1.0 / angle);
  const vm::Vector3 kxv = {k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
  return v * std::cos(angle) + kxv * std::sin(angle) + k * (k.Dot(v) * (1.0 - std::cos(angle)));
}

Scene MakeScene(int cameras, int points, double travel, unsigned seed = 1) {
  Scene scene;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> across(-4.0, 4.0), depth(10.0, 20.0);
  for (int j = 0; j < points; ++j) {
    scene.points.push_back({across(random), across(random) * 0.6, depth(random)});
  }
  for (int i = 0; i < cameras; ++i) {
    const double t = cameras > 1 ? double(i) / double(cameras - 1) : 0.0;
    PathSpreadCamera camera;
    camera.centre = {travel * t, 0.01 * travel * t, 0.0};
    const vm::Vector3 turn = {0.01 * t, -0.05 * t, 0.003 * t};
    camera.rows[0] = Turn(turn, {1, 0, 0});
    camera.rows[1] = Turn(turn, {0, 1, 0});
    camera.rows[2] = Turn(turn, {0, 0, 1});
    camera.focal_x = camera.focal_y = 1000.0;
    scene.cameras.push_back(camera);
    for (int j = 0; j < points; ++j) scene.observations.push_back({i, j});
  }
  return scene;
}

// The same scene moved, turned and scaled as a whole.
Scene Similar(const Scene& scene, const vm::Vector3& turn, const vm::Vector3& shift, double scale) {
  Scene out = scene;
  for (vm::Vector3& p : out.points) p = Turn(turn, p) * scale + shift;
  for (PathSpreadCamera& c : out.cameras) {
    c.centre = Turn(turn, c.centre) * scale + shift;
    for (vm::Vector3& row : c.rows) row = Turn(turn, row);
  }
  return out;
}

// An independent reckoning: the full normal matrix of cameras and points by central
// differences of the projection (exact turns), the same gauge held, inverted whole.
double DenseCentreSpread(const Scene& scene, double sigma) {
  const int n = int(scene.cameras.size()), m = int(scene.points.size());
  int far_camera = 1, far_axis = 0;
  for (int i = 1; i < n; ++i) {
    if ((scene.cameras[size_t(i)].centre - scene.cameras[0].centre).Length() >
        (scene.cameras[size_t(far_camera)].centre - scene.cameras[0].centre).Length()) {
      far_camera = i;
    }
  }
  const vm::Vector3 step = scene.cameras[size_t(far_camera)].centre - scene.cameras[0].centre;
  for (int c = 1; c < 3; ++c) {
    if (std::fabs(step[c]) > std::fabs(step[far_axis])) far_axis = c;
  }
  const int cams = 6 * (n - 1), size = cams + 1 + 3 * m;
  std::vector<double> normal(size_t(size * size), 0.0);
  auto project = [](const PathSpreadCamera& c, const vm::Vector3& p, double out[2]) {
    const vm::Vector3 d = p - c.centre;
    out[0] = c.focal_x * c.rows[0].Dot(d) / c.rows[2].Dot(d);
    out[1] = c.focal_y * c.rows[1].Dot(d) / c.rows[2].Dot(d);
  };
  for (const PathSpreadObservation& o : scene.observations) {
    std::vector<double> row[2] = {std::vector<double>(size_t(size), 0.0),
                                  std::vector<double>(size_t(size), 0.0)};
    auto wiggle = [&](int column, auto&& change) {
      const double h = 1e-6;
      double plus[2], minus[2];
      PathSpreadCamera camera = scene.cameras[size_t(o.camera)];
      vm::Vector3 point = scene.points[size_t(o.point)];
      change(camera, point, h);
      project(camera, point, plus);
      camera = scene.cameras[size_t(o.camera)];
      point = scene.points[size_t(o.point)];
      change(camera, point, -h);
      project(camera, point, minus);
      for (int r = 0; r < 2; ++r) row[r][size_t(column)] = (plus[r] - minus[r]) / (2 * h);
    };
    if (o.camera > 0) {
      for (int k = 0; k < 3; ++k) {
        wiggle(6 * (o.camera - 1) + k, [k](PathSpreadCamera& c, vm::Vector3&, double h) {
          vm::Vector3 w = {0, 0, 0};
          w[k] = h;
          // Turn the camera's own axes: its coordinates turn by w.
          vm::Vector3 cols[3];
          for (int a = 0; a < 3; ++a) cols[a] = {c.rows[0][a], c.rows[1][a], c.rows[2][a]};
          for (int a = 0; a < 3; ++a) cols[a] = Turn(w, cols[a]);
          for (int r = 0; r < 3; ++r) c.rows[r] = {cols[0][r], cols[1][r], cols[2][r]};
        });
        wiggle(6 * (o.camera - 1) + 3 + k,
               [k](PathSpreadCamera& c, vm::Vector3&, double h) { c.centre[k] += h; });
      }
    }
    wiggle(cams, [](PathSpreadCamera& c, vm::Vector3&, double h) {
      c.focal_x *= std::exp(h);
      c.focal_y *= std::exp(h);
    });
    for (int k = 0; k < 3; ++k) {
      wiggle(cams + 1 + 3 * o.point + k,
             [k](PathSpreadCamera&, vm::Vector3& p, double h) { p[k] += h; });
    }
    for (int r = 0; r < 2; ++r) {
      for (int a = 0; a < size; ++a) {
        for (int b = 0; b < size; ++b) normal[size_t(a * size + b)] += row[r][a] * row[r][b];
      }
    }
  }
  const int held = 6 * (far_camera - 1) + 3 + far_axis;
  for (int a = 0; a < size; ++a)
    normal[size_t(a * size + held)] = normal[size_t(held * size + a)] = 0;
  normal[size_t(held * size + held)] = 1.0;
  EXPECT_TRUE(SweepInvertSymmetric(normal.data(), size_t(size), size));
  std::vector<double> s;
  std::vector<int> at;
  double norm = 0.0, trace = 0.0, along = 0.0;
  for (int i = 1; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      s.push_back((scene.cameras[size_t(i)].centre - scene.cameras[0].centre)[k]);
      at.push_back(6 * (i - 1) + 3 + k);
      norm += s.back() * s.back();
    }
  }
  for (size_t a = 0; a < at.size(); ++a) {
    if (at[a] == held) continue;
    trace += normal[size_t(at[a] * size + at[a])];
    for (size_t b = 0; b < at.size(); ++b) {
      if (at[b] == held) continue;
      along += s[a] * normal[size_t(at[a] * size + at[b])] * s[b];
    }
  }
  return sigma * std::sqrt((trace - along / norm) / double(n - 1));
}

TEST(PathSpreadTest, AgreesWithTheWholeSystemInvertedByDifferences) {
  for (const double travel : {0.05, 0.5, 3.0}) {
    const Scene scene = MakeScene(5, 14, travel);
    const PathSpread spread =
        MeasurePathSpread(scene.cameras, scene.points, scene.observations, 0.1);
    const double dense = DenseCentreSpread(scene, 0.1);
    EXPECT_NEAR(spread.centre, dense, 1e-4 * dense) << "travel " << travel;
  }
}

TEST(PathSpreadTest, AShorterTravelOrMoreNoiseFixesThePathLess) {
  const Scene scene_short = MakeScene(20, 60, 0.05), scene_long = MakeScene(20, 60, 2.0);
  const PathSpread short_travel =
      MeasurePathSpread(scene_short.cameras, scene_short.points, scene_short.observations, 0.1);
  const PathSpread long_travel =
      MeasurePathSpread(scene_long.cameras, scene_long.points, scene_long.observations, 0.1);
  const PathSpread noisier =
      MeasurePathSpread(scene_long.cameras, scene_long.points, scene_long.observations, 0.2);
  ASSERT_TRUE(std::isfinite(short_travel.relative) && std::isfinite(long_travel.relative));
  // A camera is placed among the points about as well whatever its travel, so the centres'
  // share of the path falls with the travel.
  EXPECT_NEAR(short_travel.centre, long_travel.centre, 0.5 * long_travel.centre);
  EXPECT_GT(short_travel.relative, 20.0 * long_travel.relative);
  EXPECT_NEAR(noisier.centre, 2.0 * long_travel.centre, 1e-9 * noisier.centre);
  EXPECT_NEAR(noisier.focal, 2.0 * long_travel.focal, 1e-9 * noisier.focal);
}

TEST(PathSpreadTest, TheSceneMovedTurnedOrScaledAsAWholeKeepsItsShareAndFocalSpread) {
  const Scene scene = MakeScene(12, 40, 0.7, 3);
  const PathSpread base = MeasurePathSpread(scene.cameras, scene.points, scene.observations, 0.1);
  struct Case {
    const char* name;
    vm::Vector3 turn, shift;
    double scale;
  } cases[] = {{"moved", {0, 0, 0}, {5, -2, 7}, 1.0},
               {"turned", {0.3, -1.1, 0.4}, {0, 0, 0}, 1.0},
               {"scaled", {0, 0, 0}, {0, 0, 0}, 4.0},
               {"all three", {-0.7, 0.2, 2.0}, {-3, 1, 40}, 0.25}};
  for (const Case& c : cases) {
    const Scene moved = Similar(scene, c.turn, c.shift, c.scale);
    const PathSpread spread =
        MeasurePathSpread(moved.cameras, moved.points, moved.observations, 0.1);
    EXPECT_NEAR(spread.relative, base.relative, 1e-6 * base.relative) << c.name;
    EXPECT_NEAR(spread.centre, base.centre * c.scale, 1e-6 * base.centre * c.scale) << c.name;
    EXPECT_NEAR(spread.focal, base.focal, 1e-6 * base.focal) << c.name;
  }
}

// Read off the residuals, errors drawn afresh for every observation fix the focal length
// as the nominal figure says; an error that drifts along each track, of the same size,
// moves the whole track alike and fixes it far less.
TEST(PathSpreadTest, ErrorsThatRunAlongATrackFixTheFocalLengthLess) {
  Scene scene = MakeScene(20, 200, 1.0, 5);
  const int cameras = int(scene.cameras.size());
  std::mt19937 random(7);
  std::normal_distribution<double> error(0.0, 0.2);
  std::vector<double> drift;  // per point, across and down, px per frame
  for (size_t j = 0; j < scene.points.size(); ++j) {
    drift.push_back(error(random) * 2.0 / cameras);
    drift.push_back(error(random) * 2.0 / cameras);
  }
  const struct {
    const char* errors;
    bool drifts;
    double least, most;  // of the spread by track over the nominal one
  } cases[] = {{"fresh each time", false, 0.8, 1.25},
               {"drifting along each track", true, 2.5, 1e9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    double squares = 0.0;
    for (PathSpreadObservation& o : scene.observations) {
      for (int r = 0; r < 2; ++r) {
        o.residual[r] =
            c.drifts ? drift[size_t(2 * o.point + r)] * (o.camera - cameras / 2) : error(random);
        squares += o.residual[r] * o.residual[r];
      }
    }
    const double sigma = std::sqrt(squares / (2.0 * double(scene.observations.size())));
    const PathSpread spread =
        MeasurePathSpread(scene.cameras, scene.points, scene.observations, sigma);
    ASSERT_TRUE(std::isfinite(spread.focal) && std::isfinite(spread.focal_by_track));
    EXPECT_GE(spread.focal_by_track, c.least * spread.focal);
    EXPECT_LE(spread.focal_by_track, c.most * spread.focal);
  }
}

TEST(PathSpreadTest, WhatFixesNothingLeavesTheSpreadInfinite) {
  const Scene still = MakeScene(6, 20, 0.0);
  const Scene one = MakeScene(1, 20, 1.0);
  Scene unseen = MakeScene(6, 20, 1.0);
  unseen.observations.clear();
  Scene stray = MakeScene(6, 20, 1.0);
  const PathSpread clean = MeasurePathSpread(stray.cameras, stray.points, stray.observations, 0.1);
  // Observations naming nothing, and a point seen only once, add nothing.
  stray.observations.push_back({9, 0});
  stray.observations.push_back({0, 99});
  stray.points.push_back({0, 0, 15});
  stray.observations.push_back({2, int(stray.points.size()) - 1});
  struct Case {
    const char* name;
    const Scene& scene;
  } cases[] = {{"a camera that stays", still}, {"one camera", one}, {"no observation", unseen}};
  for (const Case& c : cases) {
    const PathSpread spread =
        MeasurePathSpread(c.scene.cameras, c.scene.points, c.scene.observations, 0.1);
    EXPECT_TRUE(std::isinf(spread.centre) && std::isinf(spread.relative)) << c.name;
  }
  const PathSpread strayed =
      MeasurePathSpread(stray.cameras, stray.points, stray.observations, 0.1);
  EXPECT_DOUBLE_EQ(strayed.centre, clean.centre);
  // A perfect fit leaves no spread where the tracks fix the cameras, and cannot fix what
  // they leave open.
  EXPECT_EQ(MeasurePathSpread(stray.cameras, stray.points, stray.observations, 0.0).relative, 0.0);
  EXPECT_TRUE(
      std::isinf(MeasurePathSpread(stray.cameras, stray.points, stray.observations, -1.0).centre));
  EXPECT_TRUE(
      std::isinf(MeasurePathSpread(still.cameras, still.points, still.observations, 0.0).centre));
}

}  // namespace
