// Saving and loading a project whose tracks cross a frame the run left out: three frames
// of N features each, every feature of the first linked over the left-out second frame to
// one of the third (the "GapLinks" object). Save writes the tracking job into a binary
// project file, Load restores it (the links made again). At 1,000 and 16,000 features both
// should grow with N, not with its square; the counter "per_feature" shows it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "features/feature_image.h"
#include "foundation/project/data_base_in.h"
#include "foundation/project/data_base_out.h"
#include "foundation/runtime/notify.h"
#include "foundation/tracks/feature_correspondence.h"
#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_point.h"
#include "tracking/storage/ctrack_mgr_root.h"
#include "tracking/storage/project_writer.h"

namespace {

using Images = std::vector<SharedPtr<FeatureImage>>;

struct GapJob {
  Images images;
  explicit GapJob(int features) {
    for (int k = 0; k < 3; ++k) {
      auto image = SharedPtr<FeatureImage>::Make();
      image->SetFileName(("/shots/img000" + std::to_string(k) + ".png").c_str());
      image->SetFileIndex(k);
      image->SetImageIndex(k);
      if (k == 1) image->SetFlags(FIMAGE_FLAG_LEFT_OUT);
      for (int i = 0; i < features; ++i) {
        image->AddFPoint2D(SharedPtr<FeaturePoint2D>::Make(image.Get(), 0.5 * i, 1.5 * k));
      }
      images.push_back(image);
    }
    // The third frame's features in reverse order: a link's target is never at its
    // source's place, as after a run.
    const auto& from = images[0]->GetFPoints2D();
    const auto& to = images[2]->GetFPoints2D();
    for (size_t i = 0; i < from.size(); ++i) {
      auto link = SharedPtr<FeatureCorrespondence>::Make(from[i], to[to.size() - 1 - i]);
      link->SetScore(1.0f);
      link->SetFlags(FCORR_SUPPORT_TRUE | FCORR_SUPPORT_FREEMOVE);
      from[i]->SetSuccessor(link);
      to[to.size() - 1 - i]->SetPredecessor(link);
    }
  }
  GapJob(const GapJob&) = delete;
  ~GapJob() {
    for (const auto& image : images) image->ClearFPoints2D();
  }
  CTrackMgrContents Contents() const {
    CTrackMgrContents c;
    c.images = &images;
    c.frame_end = 2;
    return c;
  }
};

std::string FilePath() {
  return "/tmp/bench_project_gap_links_" + std::to_string(::getpid()) + ".kpz";
}

bool Save(const GapJob& job, const std::string& path) {
  DataBaseOut out;
  if (!out.Open(path.c_str(), 'b')) return false;
  WriteCTrackMgr(out, job.Contents());
  return out.Close();
}

void SizeArgs(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(16000)->ArgName("features")->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The time per feature of one save or load.
void PerFeature(benchmark::State& state) {
  state.counters["per_feature"] =
      benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void BM_SaveGapLinks(benchmark::State& state) {
  // The writer names each frame it writes (level 4).
  NotifyContext::SetNotifyLevel(1);
  const GapJob job(int(state.range(0)));
  const std::string path = FilePath();
  for (auto _ : state) {
    if (!Save(job, path)) state.SkipWithError("save failed");
  }
  std::remove(path.c_str());
  PerFeature(state);
}
BENCHMARK(BM_SaveGapLinks)->Apply(SizeArgs);

void BM_LoadGapLinks(benchmark::State& state) {
  // A root without a map says so at every load.
  NotifyContext::SetNotifyLevel(1);
  const std::string path = FilePath();
  {
    const GapJob job(int(state.range(0)));
    if (!Save(job, path)) state.SkipWithError("save failed");
  }
  size_t linked = 0;
  for (auto _ : state) {
    CTrackMgrRoot root;
    try {
      DataBaseIn in;
      in.Open(path.c_str());
      root.Read(in);
    } catch (const char* text) {
      state.SkipWithError(text);
      break;
    }
    linked = 0;
    for (const auto& f : root.GetImageList()[0]->GetFPoints2D())
      linked += f->GetSuccessor() ? 1 : 0;
    for (const auto& image : root.GetImageList()) image->ClearFPoints2D();
  }
  std::remove(path.c_str());
  if (linked != size_t(state.range(0))) state.SkipWithError("links lost");
  PerFeature(state);
}
BENCHMARK(BM_LoadGapLinks)->Apply(SizeArgs);

}  // namespace

BENCHMARK_MAIN();
