#include "interaction/run_feature_counts.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_point.h"

namespace {

// Three frames: frame 0 with four features, three followed into frame 1 (one of them an
// anchor), frame 1 with those three and one more, frame 2 empty; a null entry is skipped.
TEST(RunFeatureCountsTest, CountsFeaturesAndThoseFollowedOn) {
  std::vector<SharedPtr<FeatureImage>> images;
  for (int k = 0; k < 3; ++k) images.push_back(SharedPtr<FeatureImage>::Make());
  images.push_back(SharedPtr<FeatureImage>());
  std::vector<SharedPtr<FeaturePoint2D>> links;  // the links' ends stay linked until cleared
  for (int k = 0; k < 4; ++k) {
    auto first = SharedPtr<FeaturePoint2D>::Make(images[0].Get(), 10.0 * k, 5.0);
    const bool anchor = k == 3;
    if (anchor) {
      images[0]->AddAnchor(first);
    } else {
      images[0]->AddFPoint2D(first);
    }
    if (k == 0) continue;  // not followed
    auto second = SharedPtr<FeaturePoint2D>::Make(images[1].Get(), 10.0 * k + 1.0, 5.0);
    if (anchor) {
      images[1]->AddAnchor(second);
    } else {
      images[1]->AddFPoint2D(second);
    }
    auto link = SharedPtr<FeatureCorrespondence>::Make(first, second);
    first->SetSuccessor(link);
    second->SetPredecessor(link);
    links.push_back(first);
  }
  images[1]->AddFPoint2D(SharedPtr<FeaturePoint2D>::Make(images[1].Get(), 1.0, 1.0));

  const uic::RunFeatureCounts counts = uic::CountRunFeatures(images);
  EXPECT_EQ(counts.frames, 3);
  EXPECT_EQ(counts.frames_with_features, 2);
  EXPECT_EQ(counts.most_features, 4);
  EXPECT_EQ(counts.most_followed, 3);
  for (const SharedPtr<FeaturePoint2D>& first : links) {
    first->GetSuccessor()->GetSecond()->SetPredecessor(SharedPtr<FeatureCorrespondence>());
    first->SetSuccessor(SharedPtr<FeatureCorrespondence>());
  }

  const uic::RunFeatureCounts none = uic::CountRunFeatures({});
  EXPECT_EQ(none.frames, 0);
  EXPECT_EQ(none.most_followed, 0);
}

}  // namespace
