#include "tracking/storage/feature_covariances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tracking/storage/gap_links.h"
#include "tracking/storage/project_job_for_test.h"

namespace {

using kxtest::Job;
using kxtest::LoadedJob;
using kxtest::LogCapture;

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
    // And one between other places in those frames (the first frame's last feature, the
    // third frame's second).
    const auto& d = images[0]->GetFPoints2D()[2];
    const auto& e = images[2]->GetFPoints2D()[1];
    d->GetSuccessor()->GetSecond()->SetPredecessor(SharedPtr<FeatureCorrespondence>());
    e->GetPredecessor()->GetFirst()->SetSuccessor(SharedPtr<FeatureCorrespondence>());
    d->SetSuccessor(SharedPtr<FeatureCorrespondence>());
    e->SetPredecessor(SharedPtr<FeatureCorrespondence>());
    kxtest::Link(d, e, 0x41);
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

// The first frame's covariance entry as saved: (2, 0.5, 3) as the bits of three singles.
constexpr char kEntry[] = "400000003f00000040400000";

// A damaged weight is refused as it is read, with a warning naming the object and why: the
// feature keeps the default weight, the project opens, and the other frames' weights are
// read. Entries that do not fit a frame cost that frame's weights; texts that do not
// match the frames cost all.
TEST(FeatureCovariancesTest, DamagedWeightsAreRefusedWithAWarning) {
  Job saved;
  kxtest::BuildFixture(saved);
  std::vector<FeatureImage*> frames;
  for (const auto& image : saved.images) {
    if (image) frames.push_back(image.Get());
  }
  // A track with a weight of its own from the third frame on, apart from the first frame's.
  for (size_t k = 2; k < frames.size(); ++k) {
    frames[k]->GetFPoints2D()[0]->SetCoVariance(0.25f, -0.125f, 0.5f);
  }
  const std::string good = kxtest::Save(saved.Contents(), false);
  ASSERT_NE(good.find(std::string("Img \".") + kEntry + ".\""), std::string::npos) << good;
  const auto damaged = [&](const std::string& from, const std::string& to) {
    std::string bytes = good;
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
  };
  const std::string second_frame_text = "Img \".=.\"\n";
  const struct {
    const char* what;
    std::string bytes;
    bool first_frame_kept;  // (2, 0.5, 3) on the first frame's second feature
    bool others_kept;       // (0.25, -0.125, 0.5) from the third frame on
    const char* warning;    // after "Warning: \"FP2DCov\": "; "" for none
  } cases[] = {
      {"as saved", good, true, true, ""},
      {"NaN", damaged(kEntry, "7fc000003f00000040400000"), false, true,
       "frame 10: 1 feature weights refused, not finite and positive definite"},
      {"infinity", damaged(kEntry, "400000003f0000007f800000"), false, true,
       "frame 10: 1 feature weights refused, not finite and positive definite"},
      {"negative", damaged(kEntry, "c00000003f00000040400000"), false, true,
       "frame 10: 1 feature weights refused, not finite and positive definite"},
      {"not positive definite", damaged(kEntry, "400000004040000040400000"), false, true,
       "frame 10: 1 feature weights refused, not finite and positive definite"},
      {"zero", damaged(kEntry, "000000000000000000000000"), false, true,
       "frame 10: 1 feature weights refused, not finite and positive definite"},
      // The determinants overflow single precision: the inverse, the weight, would be 0.
      {"1e30, 0, 1e30", damaged(kEntry, "7149f2ca000000007149f2ca"), false, true,
       "frame 10: 1 feature weights refused, not finite and positive definite"},
      {"1e20, 0, 1e20", damaged(kEntry, "60ad78ec0000000060ad78ec"), false, true,
       "frame 10: 1 feature weights refused, not finite and positive definite"},
      // The inverse's determinant overflows.
      {"1e-20, 0, 1e-20", damaged(kEntry, "1e3ce508000000001e3ce508"), false, true,
       "frame 10: 1 feature weights refused, not finite and positive definite"},
      {"short entry", damaged(kEntry, "400000003f0000004040000"), false, true,
       "frame 10: the feature weights do not fit its features; refused"},
      {"no digit", damaged(kEntry, "400000003f0000004040000x"), false, true,
       "frame 10: the feature weights do not fit its features; refused"},
      {"fewer entries than frames", damaged(second_frame_text, ""), false, false,
       "4 feature weight entries for 5 frames refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    LoadedJob restored;
    ASSERT_NO_THROW(kxtest::Load(c.bytes, restored));
    std::vector<FeatureImage*> read;
    for (const auto& image : restored.root.GetImageList()) {
      if (image) read.push_back(image.Get());
    }
    ASSERT_EQ(read.size(), frames.size());
    for (const FeatureImage* image : read) {
      for (const auto& f : image->GetFPoints2D()) {
        const float* inverse = f->GetInvCoVariance();
        EXPECT_TRUE(std::isfinite(inverse[0]) && std::isfinite(inverse[1]) &&
                    std::isfinite(inverse[2]) && inverse[0] > 0.0f && inverse[2] > 0.0f);
      }
    }
    const float* first = read[0]->GetFPoints2D()[1]->GetCoVariance();
    const std::vector<float> first_expected =
        c.first_frame_kept ? std::vector<float>{2.0f, 0.5f, 3.0f} : std::vector<float>{1, 0, 1};
    EXPECT_EQ(std::vector<float>(first, first + 3), first_expected);
    for (size_t k = 2; k < read.size(); ++k) {
      const float* own = read[k]->GetFPoints2D()[0]->GetCoVariance();
      const std::vector<float> expected =
          c.others_kept ? std::vector<float>{0.25f, -0.125f, 0.5f} : std::vector<float>{1, 0, 1};
      EXPECT_EQ(std::vector<float>(own, own + 3), expected) << k;
    }
    if (*c.warning == '\0') {
      EXPECT_FALSE(log.Has("FP2DCov")) << log.text;
    } else {
      EXPECT_TRUE(log.Has(std::string("Warning: \"FP2DCov\": ") + c.warning)) << log.text;
    }
  }
}

}  // namespace
