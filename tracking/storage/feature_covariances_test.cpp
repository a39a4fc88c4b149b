#include "tracking/storage/feature_covariances.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tracking/storage/gap_links.h"
#include "tracking/storage/project_job_for_test.h"

namespace {

using kxtest::Job;
using kxtest::LoadedJob;

// Every feature's flags and covariance bits, frame by frame.
std::string Covariances(const std::vector<SharedPtr<FeatureImage>>& images) {
  std::string s;
  for (const SharedPtr<FeatureImage>& image : images) {
    if (!image) continue;
    for (const SharedPtr<FeaturePoint2D>& f : image->GetFPoints2D()) {
      uint32_t bits[3];
      std::memcpy(bits, f->GetCoVariance(), sizeof bits);
      const float* inverse = f->GetInvCoVariance();
      s += std::to_string(f->GetFlags()) + " " + std::to_string(bits[0]) + " " +
           std::to_string(bits[1]) + " " + std::to_string(bits[2]) + " " +
           std::to_string(inverse[0]) + "\n";
    }
    s += "|\n";
  }
  return s;
}

// The tracks between features as pairs of written positions: frame and feature of each
// link's two ends, and its flags.
std::string Links(const std::vector<SharedPtr<FeatureImage>>& images) {
  std::vector<const FeatureImage*> written;
  for (const auto& image : images) {
    if (image) written.push_back(image.Get());
  }
  auto place = [&](const FeaturePoint2D* f) {
    for (size_t i = 0; i < written.size(); ++i) {
      const auto& list = written[i]->GetFPoints2D();
      for (size_t k = 0; k < list.size(); ++k) {
        if (list[k].Get() == f) return std::to_string(i) + ":" + std::to_string(k);
      }
    }
    return std::string("?");
  };
  std::string s;
  for (const FeatureImage* image : written) {
    for (const auto& f : image->GetFPoints2D()) {
      const auto& link = f->GetSuccessor();
      // A feature's link to an anchor (in the fixture) is not stored.
      if (!link || place(link->GetSecond().Get()) == "?") continue;
      s += place(f.Get()) + ">" + place(link->GetSecond().Get()) + " " +
           std::to_string(link->GetFlags()) + "\n";
    }
  }
  return s;
}

// The tracker's covariances and a track over a frame the run left out come back as they
// were, in both modes; a second save writes the same bytes. A track starting in the middle
// carries its own covariance, the others repeat their first frame's.
TEST(FeatureCovariancesTest, CovariancesAndLinksOverAGapRoundTrip) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    Job saved;
    kxtest::BuildFixture(saved);
    std::vector<const FeatureImage*> images;
    for (const auto& image : saved.images) {
      if (image) images.push_back(image.Get());
    }
    ASSERT_GE(images.size(), 4u);
    // A new track in the third written frame, with a covariance of its own.
    images[2]->GetFPoints2D()[0]->SetCoVariance(0.25f, -0.125f, 0.5f);
    // The second written frame left out: its first feature's track goes from the first to
    // the third frame.
    const auto& a = images[0]->GetFPoints2D()[0];
    const auto& b = images[1]->GetFPoints2D()[0];
    const auto& c = images[2]->GetFPoints2D()[0];
    for (const auto& f : {a, b, c}) {
      f->SetSuccessor(SharedPtr<FeatureCorrespondence>());
      f->SetPredecessor(SharedPtr<FeatureCorrespondence>());
    }
    kxtest::Link(a, c, 0x61);
    const std::string bytes = kxtest::Save(saved.Contents(), binary);

    LoadedJob restored;
    kxtest::Load(bytes, restored);
    EXPECT_EQ(Covariances(restored.root.GetImageList()), Covariances(saved.images));
    EXPECT_EQ(Links(restored.root.GetImageList()), Links(saved.images));
    EXPECT_EQ(kxtest::Save(restored.root.Contents(), binary), bytes);
  }
}

// Entries that do not fit the frame's features are not applied past the misfit, and a
// link naming no feature is skipped; nothing else changes.
TEST(FeatureCovariancesTest, EntriesThatDoNotFitAreLeftOut) {
  Job saved;
  kxtest::BuildFixture(saved);
  LoadedJob restored;
  kxtest::Load(kxtest::Save(saved.Contents(), false), restored);
  const std::string before = Covariances(restored.root.GetImageList());
  EXPECT_EQ(ApplyFeatureCovariances({"..", "=zz", "x"}, restored.root.GetImageList()), 0);
  EXPECT_EQ(
      ApplyGapLinks({"0 0 3 9 1", "0 0", "2 0 1 0 1", "a b c d e"}, restored.root.GetImageList()),
      0);
  EXPECT_EQ(Covariances(restored.root.GetImageList()), before);
}

}  // namespace
