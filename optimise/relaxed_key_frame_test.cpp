#include "optimise/relaxed_key_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "features/feature_image.h"
#include "geometry/key_frame_select_for_test.h"
#include "optimise/auto_key_frame.h"
#include "optimise/search_key_frame.h"
#include "testing/log_capture.h"

namespace {

using KeyFrame = KeyFrameSelect::KeyFrame;
using ImageList = KeyFrameSelect::ImageList;

TEST(RelaxedKeyFrameTest, FarthestSharing) {
  // Tracks the pair (0, k) shares: they only end, never come back.
  const std::vector<int> shared = {0, 100, 90, 60, 40, 20, 5};
  auto count = [&shared](int second) { return shared[size_t(second)]; };
  struct Case {
    int need, farthest;
  } cases[] = {{1, 6}, {5, 6}, {6, 5}, {50, 3}, {60, 3}, {61, 2}, {100, 1}, {101, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(RelaxedKeyFrame::FarthestSharing(0, 6, c.need, count), c.farthest) << c.need;
  }
  EXPECT_EQ(RelaxedKeyFrame::FarthestSharing(5, 6, 5, count), 6);
  EXPECT_EQ(RelaxedKeyFrame::FarthestSharing(5, 5, 1, count), 5);
}

TEST(RelaxedKeyFrameTest, WhatAPairNeedsToStartAReconstruction) {
  struct Case {
    const char* name;
    int n, inliers_f, points;
    bool prefers_f;
    double exp_error;
    bool passes;
  } cases[] = {
      {"every track fits F", 100, 100, 100, true, 0.2, true},
      {"half the tracks fit F", 100, 50, 50, true, 0.2, true},
      {"fewer than half", 100, 49, 49, true, 0.2, false},
      {"GRIC prefers the homography", 100, 100, 100, false, 0.2, false},
      {"six F inliers", 6, 6, 6, true, 0.2, false},
      {"the trial made six points", 100, 100, 6, true, 0.2, false},
      {"the trial adjustment failed", 100, 100, 100, true, -1.0, false},
      {"no tracks", 0, 0, 0, true, 0.2, false},
  };
  for (const Case& c : cases) {
    KeyFrame pair{SharedPtr<FeatureImage>(), SharedPtr<FeatureImage>()};
    pair.m_corr_list.resize(size_t(c.n));
    pair.m_num_inliers_f = c.inliers_f;
    pair.m_num_fpoint3d = c.points;
    pair.GRIC_F = 10.0;
    pair.GRIC_H = c.prefers_f ? 20.0 : 5.0;
    pair.exp_est_error = c.exp_error;
    EXPECT_EQ(RelaxedKeyFrame::Passes(pair), c.passes) << c.name;
  }
}

// A camera that moves sideways with clean tracks: every pair's tracks fit one fundamental
// matrix, so the per-frame search (F-inlier share below 0.8) never accepts one; the relaxed
// search offers the moving pairs, the widest parallax first, and one is accepted from them.
TEST(RelaxedKeyFrameTest, CleanTracksOfAMovingCameraGiveAPair) {
  kxtest::KeyFrameSequence sequence(
      {.frames = 12, .rotation_frames = 1, .noise_px = 0.1, .drift_px = 0.0, .loss = 0.05});
  const ImageList reconstructed;
  KeyFrameSelect select(&reconstructed);
  select.SetMaxStdDev(0.5);
  for (int k = 1; k < 12; ++k) {
    ASSERT_EQ(FMapMove::SearchKeyFrame(select, sequence.First(k + 1), 0, k, false), 1) << k;
  }
  select.Reset();

  const std::vector<KeyFrame> pairs = RelaxedKeyFrame::Candidates(select, sequence.images, 3);
  ASSERT_FALSE(pairs.empty());
  EXPECT_LE(pairs.size(), 3u);
  for (const KeyFrame& pair : pairs) {
    EXPECT_TRUE(RelaxedKeyFrame::Passes(pair));
    EXPECT_GT(pair.m_num_inliers_f, int(0.8 * double(pair.m_corr_list.size())));
  }
  EXPECT_GE(pairs.front().GRIC_H - pairs.front().GRIC_F, pairs.back().GRIC_H - pairs.back().GRIC_F);
  // Nothing is changed before a pair is accepted.
  for (const SharedPtr<FeatureImage>& image : sequence.images) {
    EXPECT_EQ(image->GetC().x, sequence.initial.GetC().x);
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) EXPECT_FALSE(f->GetFPoint3D());
  }
  EXPECT_TRUE(select.GetProtocol().empty());
  EXPECT_TRUE(select.GetKeyFrameList().empty());

  AutoKeyFrame::AcceptPair(select, pairs.front());
  ASSERT_EQ(select.GetKeyFrameList().size(), 1u);
  const KeyFrame& accepted = select.GetKeyFrameList()[0];
  EXPECT_EQ(accepted.m_fimage2->GetC().x, accepted.m_camera2.GetC().x);
  EXPECT_NE(accepted.m_fimage2->GetC().x, accepted.m_fimage1->GetC().x);
}

// The user's stop acts before the next pair is evaluated, and a list cut short is not
// offered; a stop never asked for changes nothing.
TEST(RelaxedKeyFrameTest, AStopEndsTheSearchBeforeTheNextPair) {
  kxtest::KeyFrameSequence sequence(
      {.frames = 12, .rotation_frames = 1, .noise_px = 0.1, .drift_px = 0.0, .loss = 0.05});
  KeyFrameSelect select(nullptr);
  select.SetMaxStdDev(0.5);
  const std::vector<KeyFrame> unstopped = RelaxedKeyFrame::Candidates(select, sequence.images, 3);
  ASSERT_FALSE(unstopped.empty());

  int asked = 0;
  const std::vector<KeyFrame> never =
      RelaxedKeyFrame::Candidates(select, sequence.images, 3, [&asked] { return ++asked, false; });
  ASSERT_EQ(never.size(), unstopped.size());
  for (size_t i = 0; i < never.size(); ++i) {
    EXPECT_EQ(never[i].m_fimage1, unstopped[i].m_fimage1);
    EXPECT_EQ(never[i].m_fimage2, unstopped[i].m_fimage2);
  }
  const int evaluations = asked;
  ASSERT_GE(evaluations, 3);

  for (const int after : {0, 1, evaluations - 1}) {
    asked = 0;
    EXPECT_TRUE(RelaxedKeyFrame::Candidates(select, sequence.images, 3,
                                            [&asked, after] { return asked++ >= after; })
                    .empty())
        << after;
    EXPECT_EQ(asked, after + 1) << after;
  }
}

// A step at a time the search offers Candidates' pairs in the same order, and a later
// step's pairs are evaluated only once asked for.
TEST(RelaxedKeyFrameTest, AStepAtATimeGivesTheSamePairsEvaluatingOnlyWhatIsAskedFor) {
  kxtest::KeyFrameSequence sequence(
      {.frames = 12, .rotation_frames = 1, .noise_px = 0.1, .drift_px = 0.0, .loss = 0.15});
  KeyFrameSelect select(nullptr);
  select.SetMaxStdDev(0.5);
  int whole = 0;
  const std::vector<KeyFrame> all = RelaxedKeyFrame::Candidates(
      select, sequence.images, 100, [&whole] { return ++whole, false; });
  ASSERT_FALSE(all.empty());

  for (const size_t max : {size_t(1), size_t(2), all.size(), size_t(100)}) {
    RelaxedKeyFrame::Search search;
    std::vector<KeyFrame> stepwise;
    int asked = 0;
    std::vector<int> evaluations;
    while (!search.Done() && stepwise.size() < std::min(max, all.size())) {
      const std::vector<KeyFrame> more =
          search.NextPairs(select, sequence.images, std::min(max, all.size()) - stepwise.size(),
                           [&asked] { return ++asked, false; });
      ASSERT_FALSE(more.empty()) << max;
      stepwise.insert(stepwise.end(), more.begin(), more.end());
      evaluations.push_back(asked);
    }
    ASSERT_EQ(stepwise.size(), std::min(max, all.size())) << max;
    for (size_t i = 0; i < stepwise.size(); ++i) {
      EXPECT_EQ(stepwise[i].m_fimage1, all[i].m_fimage1) << max << " " << i;
      EXPECT_EQ(stepwise[i].m_fimage2, all[i].m_fimage2) << max << " " << i;
      EXPECT_EQ(stepwise[i].GRIC_F, all[i].GRIC_F) << max << " " << i;
    }
    // Tracks that end make the later steps' pairs new ones: the first step leaves them.
    EXPECT_LT(evaluations.front(), whole) << max;
    EXPECT_EQ(asked, max >= all.size() ? whole : evaluations.front()) << max;
  }

  // Ended, it offers nothing more.
  RelaxedKeyFrame::Search ended;
  ended.End();
  EXPECT_TRUE(ended.NextPairs(select, sequence.images, 3).empty());
}

// A camera that only turns: no pair has parallax, whatever is relaxed.
TEST(RelaxedKeyFrameTest, ATurnGivesNoPair) {
  kxtest::KeyFrameSequence sequence(
      {.frames = 10, .rotation_frames = 10, .noise_px = 0.1, .drift_px = 0.0});
  KeyFrameSelect select(nullptr);
  select.SetMaxStdDev(0.5);
  EXPECT_TRUE(RelaxedKeyFrame::Candidates(select, sequence.images, 3).empty());
  for (const SharedPtr<FeatureImage>& image : sequence.images) {
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) EXPECT_FALSE(f->GetFPoint3D());
  }
}

TEST(RelaxedKeyFrameTest, RefusedRequests) {
  kxtest::KeyFrameSequence sequence({.frames = 4});
  KeyFrameSelect select(nullptr);
  EXPECT_TRUE(RelaxedKeyFrame::Candidates(select, sequence.images, 3).empty());  // no deviation
  select.SetMaxStdDev(0.5);
  EXPECT_TRUE(RelaxedKeyFrame::Candidates(select, sequence.First(1), 3).empty());
  EXPECT_TRUE(RelaxedKeyFrame::Candidates(select, sequence.images, 0).empty());
}

}  // namespace
