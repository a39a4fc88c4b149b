// Frame time of the scene view's renderer on a solved long shot built from the program's own
// scene objects, against Mesa's llvmpipe (through OSMesa) drawing the same primitives.
//
// The scene is a Scene root as the scene view holds it after a solve, seen from an observer
// 1920 x 1080 pixels large (focal 1500 pixels) with the view's 2 x 2 supersampling:
//   - the point cloud: 20,000 solved points (one in ten seen in the current frame, drawn
//     larger), octagon markers in the display settings' colours;
//   - the camera path of 500 solved cameras and the camera object of the current frame
//     (its frustum; the frame picture on it needs the image cache and is left out);
//   - the ground grid (50 x 50 cells over 200 units) and the axes with their cone heads;
//   - 12 boxes and 8 cones added as the user adds them (Scene::AddSceneObject on a point),
//     three boxes and one cone translucent;
//   - a textured triangle mesh of 20,000 triangles (a terrain patch with a 1024 x 1024
//     texture, as a stored or imported textured mesh brings it).
// Display flags are the scene view's defaults (points, user objects, grid, axes, camera,
// path shown).
//
// Per frame, ours does what the scene view's redraw does: clear the view's 1920 x 1080
// buffer to the background, Scene::UpdateObjectFlags, RenderContext::RenderScene on the
// root. Every object walks and tessellates itself each frame (the cones and axes heads are
// built from rings, the mesh transforms its vertices, the point cloud takes its lock and
// picks colours and sizes per point), the items are recorded, clipped and culled, the
// 3840 x 2160 samples are rasterised and resolved into the 1920 x 1080 buffer.
//
// llvmpipe draws what our objects emit: the markers, lines and polygons are recorded once
// from the same scene with the same view (kxtest::RecordingRender, as the view's objects
// draw them; one-sided faces turned away dropped as ours drops them) and uploaded once
// into vertex buffer objects (positions as floats, colours as unsigned bytes, the mesh's
// texture as a GL texture), as a GL program holding a static scene would. Per frame it
// clears the colour and depth of a 3840 x 2160 framebuffer object (ours' sample grid),
// draws the opaque triangles (flat colours shaded as ours shades them), the textured
// triangles (nearest texel, modulated by the same colour), the opaque lines (width x 2
// samples), square points (the octagon's bounding square, 2 r + 1 samples across as ours
// sizes them) and then the translucent triangles blended with depth writes off; it reads
// the 3840 x 2160 samples back in the buffer's own byte order and averages each 2 x 2
// block into the 1920 x 1080 picture on the same n threads (the box filter ours resolves
// with), while llvmpipe's threads wait. So both sides start from nothing and end with the
// same 1920 x 1080 picture in memory, top row first, from the same samples.
//
// The resolve is the peer's cheapest: a linear glBlitFramebuffer to 1920 x 1080 and a
// 1920 x 1080 read-back (RENDER_SCENE_BLIT=1) cost it 12 to 14 ms more a frame on one
// thread, 7 to 10 on two and about the same on all (llvmpipe samples the source
// bilinearly for every pixel); reading the samples as BGRA instead of the buffer's RGBA
// makes llvmpipe convert them (17 ms instead of 8 on one thread); 4 x multisampling at
// 1920 x 1080 is slower still (30 ms of drawing and 19 ms of resolve on one thread), so it
// is not offered.
//
// Differences that stay: the peer's geometry is recorded once because the observer does
// not move (ours records every frame, as it must: its objects emit view coordinates);
// translucent layers are blended in drawing order by GL and averaged by ours; markers are
// square in GL, octagons in ours; GL's wide lines end square at the end points. The table
// gives, per thread count, the share of pixels whose channels differ by more than 48.
//
// Threads. Each side runs in its own child process pinned (sched_setaffinity) to the same
// n processors, the n that were least busy just before the peer's run (the machine may be
// shared; ours runs right after the peer on the same ones): ours with a pool of n threads
// (the caller included), llvmpipe with LP_NUM_THREADS = n rasteriser threads besides the
// calling thread, which transforms and bins while they wait and waits while they
// rasterise (with n = 1, LP_NUM_THREADS = 0: the caller rasterises itself, as fast for it
// as handing over to one thread). Neither side can use more than n processors; the process
// CPU time per frame (all threads) is reported beside the wall time, so that the work done
// can be compared as well. Each run reports the median of 20 frames after two warm-up
// frames.
//
// With RENDER_SCENE_DUMP=<folder> set, each side's picture is written there as a binary
// PPM (<who>_<threads>.ppm).
//
// bench-peer: libosmesa6-dev
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "features/feature_image.h"
#include "foundation/runtime/worker_pool.h"
#include "foundation/tracks/feature_flags.h"
#include "foundation/tracks/feature_point.h"
#include "scene/display_settings.h"
#include "scene/objects/mesh_objects.h"
#include "scene/objects/recording_render_for_test.h"
#include "scene/objects/texture_pow2.h"
#include "scene/render/render_context.h"
#include "scene/render/render_projection.h"
#include "scene/scene.h"

#ifdef KALVEX_HAVE_OSMESA
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>
#endif

namespace {

using vm::Vector3;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr unsigned kSampleFactor = 2;  // the scene view's
constexpr double kFocal = 1500.0;
constexpr int kFrames = 20;
constexpr std::uint32_t kViewFlags = 0x1F026CF;  // the scene view's default display flags

class Lcg {
 public:
  double Uniform(double a, double b) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return a + (b - a) * static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

 private:
  std::uint64_t state_ = 42;
};

// The solved long shot in a world with y up and the ground at y = 0, seen by an observer
// 7 units above the ground at z = 32, looking down −z and 11 degrees down.
struct World {
  Scene scene;
  std::vector<SharedPtr<FeaturePoint3D>> points;
  ReadWriteSpinLock points_lock;
  SharedPtr<FeatureImage> current;  // the current frame's camera
  Matrix4x4 view;                   // the view matrix the renderer is given

  World() {
    Lcg rng;
    // Most points lie on the ground, the rest on what stands on it.
    for (int i = 0; i < 20000; ++i) {
      const double y = i % 5 < 3 ? rng.Uniform(0, 0.5) : rng.Uniform(0, 15);
      auto p = SharedPtr<FeaturePoint3D>::Make(rng.Uniform(-70, 70), y, rng.Uniform(-130, 10),
                                               FeaturePoint3D::eCartesian);
      if (i % 10 == 0) p->SetFlags(FP3D_FLAG_SEEN);
      points.push_back(p);
    }
    scene.GetPointCloud()->SetPoints(points, points_lock);

    // The camera path: a dolly with a little sway, 1.7 units above the ground.
    std::vector<Vector3>& path = scene.GetCameraTrack()->GetPositions();
    for (int i = 0; i < 500; ++i) {
      const double t = i / 499.0;
      path.push_back({-30.0 + 60.0 * t, 1.7 + 0.3 * std::sin(20 * t), -10.0 - 30.0 * t});
    }
    // The current frame's camera at the middle of the path, looking down −z.
    const double none[4] = {0, 0, 0, 0};
    current = SharedPtr<FeatureImage>::Make();
    current->SetAll(path[250], {0, 0, -1}, {kFocal, 0, 0}, {0, -kFocal, 0}, kWidth, kHeight, 0.01,
                    0.01, none, none, nullptr);
    scene.SetCameraObjectParams(current, nullptr, false);
    scene.UpdateCameraObject();

    // Boxes and cones as the user adds them on a selected point, in a few colours.
    const std::uint32_t colors[4] = {0xff4080c0, 0xffc06040, 0xff60a060, 0xffd0d040};
    for (int k = 0; k < 20; ++k) {
      const bool box = k < 12;
      // In the observer's field of view, 17 to 132 units ahead.
      const double z = rng.Uniform(-100, 15), x = rng.Uniform(-0.5, 0.5) * (32.0 - z);
      // A box grows from the point; a cone hangs its base 5 units below its apex.
      FeaturePoint3D at(x, box ? 0.0 : 5.0, z, FeaturePoint3D::eCartesian);
      const bool translucent = box ? k % 4 == 1 : k == 14;
      const std::uint32_t color =
          (colors[k % 4] & 0xffffff) | (translucent ? 0x80000000u : 0xff000000u);
      scene.AddSceneObject(box ? 0 : 1, {&at}, color);
    }

    // The textured mesh: a terrain patch of 100 x 100 quads over x −35 .. 5, z −50 .. −10.
    auto* mesh = new NHSObject_TriMesh;
    mesh->SetColor(0x00ffffff);
    std::vector<std::uint32_t> picture(1024 * 1024);
    for (std::size_t i = 0; i < picture.size(); ++i) {
      const std::uint32_t x = i % 1024, y = i / 1024;
      const std::uint32_t check = ((x >> 6) ^ (y >> 6)) & 1 ? 0x30 : 0;
      picture[i] = 0xff000000u | (0x60 + (x >> 3) - check) << 16 | (0x80 + (y >> 4)) << 8 |
                   (0x40 + ((x ^ y) & 0x3f));
    }
    mesh->SetTexture(MakeTexturePow2(picture.data(), 1024, 1024, 1024));
    constexpr int kCells = 100;
    for (int j = 0; j <= kCells; ++j) {
      for (int i = 0; i <= kCells; ++i) {
        const double x = -35.0 + 0.4 * i, z = -50.0 + 0.4 * j;
        mesh->Vertices().push_back({x, 0.6 + 0.5 * std::sin(0.21 * i) * std::cos(0.17 * j), z});
        mesh->Coordinates().push_back({double(i) / kCells, double(j) / kCells});
      }
    }
    for (int j = 0; j < kCells; ++j) {
      for (int i = 0; i < kCells; ++i) {
        const std::uint32_t a = j * (kCells + 1) + i, b = a + 1, c = a + kCells + 1, d = c + 1;
        mesh->Triangles().push_back({a, c, d, a, c, d});
        mesh->Triangles().push_back({a, d, b, a, d, b});
      }
    }
    scene.AddChild(mesh);

    // The observer: view x right, y down, z ahead; rows 0 and 1 scaled by the focal length,
    // row 3 the depth (the renderer divides by it), as the scene view hands its projection.
    const double pitch = 11.0 * 3.14159265358979 / 180.0, s = std::sin(pitch), c = std::cos(pitch);
    const Vector3 eye{0, 7, 32};
    const Vector3 axes[3] = {{1, 0, 0}, {0, -c, s}, {0, -s, -c}};
    view.SetZero();
    for (int r = 0; r < 3; ++r) {
      const int row = r == 2 ? 3 : r;
      const double k = r == 2 ? 1.0 : kFocal;
      for (int col = 0; col < 3; ++col) view[row][col] = k * axes[r][col];
      view[row][3] = -k * axes[r].Dot(eye);
    }
    for (int col = 0; col < 4; ++col) view[2][col] = view[3][col];
  }
};

World& TheWorld() {
  static World* world = new World;  // kept to the end: the scene's registry refers to it
  return *world;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

struct Timing {
  double wall = -1.0;  // median frame, seconds
  double cpu = -1.0;   // median process CPU time of a frame (all threads), seconds
};

// Median wall and CPU time of kFrames frames after two warm-up frames.
template <class Frame>
Timing MedianFrame(Frame frame) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < kFrames + 2; ++i) {
    const double c0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    frame();
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = ProcessCpuSeconds();
    if (i < 2) continue;
    wall.push_back(std::chrono::duration<double>(t1 - t0).count());
    cpu.push_back(c1 - c0);
  }
  return {Median(wall), Median(cpu)};
}

using Picture = std::vector<std::uint32_t>;  // kWidth x kHeight, rows top first

void Dump(const std::string& name, const Picture& pixels) {
  const char* folder = std::getenv("RENDER_SCENE_DUMP");
  if (folder == nullptr || pixels.size() != std::size_t(kWidth) * kHeight) return;
  std::FILE* file = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
  if (file == nullptr) return;
  std::fprintf(file, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::vector<unsigned char> row(std::size_t(kWidth) * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t p = pixels[std::size_t(y) * kWidth + x];
      row[3 * x] = static_cast<unsigned char>(p >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(p >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(p);
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  std::fclose(file);
}

int AllThreads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}
int Threads(int arg) {
  return arg == 0 ? AllThreads() : arg;
}

// Busy time so far of each processor (jiffies, /proc/stat), by processor number.
std::map<int, long long> BusyJiffies() {
  std::map<int, long long> busy;
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (f == nullptr) return busy;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    int cpu;
    long long v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (std::sscanf(line, "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &v[0], &v[1],
                    &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 9) {
      busy[cpu] = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];  // all but idle and iowait
    }
  }
  std::fclose(f);
  return busy;
}

// The n processors this process may use that were least busy over the last 300 ms (the
// machine may be shared): both sides of one thread count run on the same ones.
cpu_set_t ChooseProcessors(int n) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
  const std::map<int, long long> before = BusyJiffies();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::map<int, long long> after = BusyJiffies();
  std::vector<std::pair<long long, int>> load;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    const auto a = after.find(cpu), b = before.find(cpu);
    load.push_back({a != after.end() && b != before.end() ? a->second - b->second : 0, cpu});
  }
  std::stable_sort(load.begin(), load.end());
  for (int i = 0; i < n && i < static_cast<int>(load.size()); ++i) CPU_SET(load[i].second, &chosen);
  return chosen;
}

std::map<int, cpu_set_t> g_processors;  // thread count → the processors both sides use

const cpu_set_t& Processors(int n, bool choose_again) {
  if (choose_again || g_processors.count(n) == 0) g_processors[n] = ChooseProcessors(n);
  return g_processors[n];
}

// Runs side(n) in a child process pinned to n processors and returns its timing and picture.
template <class Side>
bool RunInChild(int n, const cpu_set_t& processors, Side side, Timing& timing, Picture& picture) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    sched_setaffinity(0, sizeof processors, &processors);
    Picture out;
    const Timing t = side(n, out);
    out.resize(std::size_t(kWidth) * kHeight);
    bool ok = write(fds[1], &t, sizeof t) == sizeof t;
    const char* bytes = reinterpret_cast<const char*>(out.data());
    for (std::size_t left = out.size() * 4; ok && left > 0;) {
      const ssize_t w = write(fds[1], bytes, left);
      ok = w > 0;
      bytes += ok ? w : 0;
      left -= ok ? std::size_t(w) : 0;
    }
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  bool ok = child > 0 && read(fds[0], &timing, sizeof timing) == sizeof timing;
  picture.assign(std::size_t(kWidth) * kHeight, 0);
  char* bytes = reinterpret_cast<char*>(picture.data());
  for (std::size_t left = picture.size() * 4; ok && left > 0;) {
    const ssize_t r = read(fds[0], bytes, left);
    ok = r > 0;
    bytes += ok ? r : 0;
    left -= ok ? std::size_t(r) : 0;
  }
  close(fds[0]);
  int status = 1;
  if (child > 0) waitpid(child, &status, 0);
  return ok && status == 0 && timing.wall >= 0.0;
}

std::map<std::string, Timing> g_timings;    // "ours/2" → timing
std::map<std::string, Picture> g_pictures;  // "ours/2" → picture

void Record(benchmark::State& state, const char* who, int threads, const Timing& t,
            Picture&& picture) {
  state.SetIterationTime(t.wall);
  state.counters["threads"] = threads;
  state.counters["median_ms"] = t.wall * 1e3;
  state.counters["cpu_ms"] = t.cpu * 1e3;
  const std::string key = std::string(who) + "/" + std::to_string(state.range(0));
  g_timings[key] = t;
  Dump(std::string(who) + "_" + std::to_string(threads), picture);
  g_pictures[key] = std::move(picture);
}

// What the scene view does per redraw: clear, update the objects' flags, render the root.
Timing OursSide(int threads, Picture& picture) {
  World& world = TheWorld();
  WorkerPool::SetNumberOfThreads(threads);
  picture.assign(std::size_t(kWidth) * kHeight, 0);
  RenderContext context;
  context.SetSampleFactor(kSampleFactor);
  context.SetViewMatrix(world.view);
  context.SetPrincipalPoint(kWidth / 2.0, kHeight / 2.0);
  context.SetTarget(picture.data(), kWidth, kWidth, kHeight, 0, 0, kWidth, kHeight);
  const std::uint32_t background =
      DisplaySettings::Get().SlotColor(DS_SLOT_SCENE_BACKGROUND) & 0x00ffffffu;
  return MedianFrame([&] {
    std::fill(picture.begin(), picture.end(), background);
    world.scene.UpdateObjectFlags(1, kViewFlags);
    context.RenderScene(&world.scene);
  });
}

// Records what the scene's objects draw under the view, in the view coordinates the renderer
// gives them; returns their scale (view units per world unit).
double RecordScene(kxtest::RecordingRender& recorder) {
  World& world = TheWorld();
  // The matrix and scale the renderer draws with (rows 0, 1 and 3 of the view, the depth
  // row scaled to the units of the others), from its own set-up at one sample per pixel.
  RenderContext context;
  context.SetViewMatrix(world.view);
  RenderProjection projection;
  Matrix3x4 m;
  const double principal_point[2] = {kWidth / 2.0, kHeight / 2.0};
  projection.Setup(m, context.GetRenderView(), principal_point, 0, 0, kWidth, kHeight);
  const double d = projection.focal;
  world.scene.UpdateObjectFlags(1, kViewFlags);
  recorder.focal = d;
  recorder.RenderSubtree(m, world.scene);
  return d;
}

void BM_Ours(benchmark::State& state) {
  const int threads = Threads(static_cast<int>(state.range(0)));
  TheWorld();  // built before the fork, so the child does not pay for it
  for (auto _ : state) {
    Timing t;
    Picture picture;
    if (!RunInChild(threads, Processors(threads, false), OursSide, t, picture)) {
      state.SkipWithError("our renderer's run failed");
      break;
    }
    Record(state, "ours", threads, t, std::move(picture));
  }
}

#ifdef KALVEX_HAVE_OSMESA

// What our objects emit under the view, in GL-ready arrays: view coordinates scaled back to
// world units (x right, y down, z ahead), colours as bytes R, G, B, A.
struct Primitives {
  struct Batch {
    std::vector<float> xyz, uv;
    std::vector<unsigned char> rgba;
    GLuint buffers[3] = {0, 0, 0};
    GLsizei Count() const { return static_cast<GLsizei>(xyz.size() / 3); }
  };
  Batch solid, textured, glass;
  const NHSTexture* texture = nullptr;  // of the textured batch (the scene has one)
  std::map<double, Batch> lines;        // by width in pixels (all opaque in this scene)
  std::map<int, Batch> markers;         // by half-size in samples
};

void PushVertex(Primitives::Batch& b, const Vector3& p, double scale, std::uint32_t rgb,
                unsigned alpha) {
  b.xyz.insert(b.xyz.end(), {float(p.x * scale), float(p.y * scale), float(p.z * scale)});
  b.rgba.insert(b.rgba.end(),
                {static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
                 static_cast<unsigned char>(rgb), static_cast<unsigned char>(alpha)});
}

// The channel at `shift` of a colour times k, rounded.
unsigned Shade(std::uint32_t color, int shift, double k) {
  return std::min(255u, static_cast<unsigned>(((color >> shift) & 0xff) * k + 0.5));
}

Primitives RecordPrimitives(unsigned sample_factor) {
  kxtest::RecordingRender recorder;
  const double unit = 1.0 / RecordScene(recorder);
  RenderProjection shading;
  Primitives out;
  for (const auto& poly : recorder.polygons) {
    const std::vector<Vector3>& p = poly.points;
    const Vector3 normal =
        poly.normal == Vector3{} ? (p[0] - p[1]).Cross(p[1] - p[2]) : poly.normal;
    if (poly.one_sided && p[1].Dot(normal) >= 0.0) continue;  // as ours culls
    const unsigned alpha = poly.color >> 24;
    std::uint32_t rgb = poly.color & 0xffffff;
    unsigned a = 255;
    const double k = shading.ShadeFactor(normal, poly.one_sided);
    if (alpha == 0xff) {
      rgb = static_cast<std::uint32_t>(ShadeColor(poly.color, k));  // ours' own shading
    } else if (alpha != 0) {
      // A translucent layer of weight (alpha >> 4) / 16, its colour shaded up to 1.
      const double kk = std::min(k, 1.0);
      rgb = Shade(poly.color, 16, kk) << 16 | Shade(poly.color, 8, kk) << 8 |
            Shade(poly.color, 0, kk);
      a = std::max(1u, alpha >> 4) * 16;
    }
    const bool textured = poly.texture != nullptr && poly.uv.size() == 6 && p.size() == 3;
    Primitives::Batch& b = textured ? out.textured : (a == 255 ? out.solid : out.glass);
    if (textured) out.texture = poly.texture;
    for (std::size_t k = 1; k + 1 < p.size(); ++k) {
      for (std::size_t v : {std::size_t(0), k, k + 1}) {
        PushVertex(b, p[v], unit, rgb, a);
        if (textured) b.uv.insert(b.uv.end(), {float(poly.uv[2 * v]), float(poly.uv[2 * v + 1])});
      }
    }
  }
  for (const auto& l : recorder.lines) {
    PushVertex(out.lines[l.width], l.a, unit, l.color, 255);
    PushVertex(out.lines[l.width], l.b, unit, l.color, 255);
  }
  for (const auto& k : recorder.markers) {
    const int half = static_cast<int>(std::trunc(sample_factor * k.size + 0.5));
    PushVertex(out.markers[half], k.p, unit, k.color + 0xff000000u, 255);
  }
  return out;
}

// The projection of view coordinates (x right, y down, z ahead) onto a target of
// sample_factor samples per pixel, sample centres where ours has them and rows top first
// in memory (GL's first row is the picture's top).
void LoadProjection(unsigned sample_factor) {
  const double F = sample_factor, w = kWidth * F, h = kHeight * F, f = kFocal * F;
  const double ox = (kWidth / 2.0 - 0.5) * F + 0.5, oy = (kHeight / 2.0 - 0.5) * F + 0.5;
  const double n = 0.1, far = 1000.0;
  double P[16] = {};  // by columns
  P[0] = 2 * f / w;
  P[5] = 2 * f / h;
  P[8] = 2 * ox / w - 1;
  P[9] = 2 * oy / h - 1;
  P[10] = (far + n) / (far - n);
  P[11] = 1;  // w = z
  P[14] = -2 * far * n / (far - n);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(P);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void Upload(Primitives::Batch& b) {
  glGenBuffers(3, b.buffers);
  glBindBuffer(GL_ARRAY_BUFFER, b.buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, b.xyz.size() * sizeof(float), b.xyz.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, b.buffers[1]);
  glBufferData(GL_ARRAY_BUFFER, b.rgba.size(), b.rgba.data(), GL_STATIC_DRAW);
  if (!b.uv.empty()) {
    glBindBuffer(GL_ARRAY_BUFFER, b.buffers[2]);
    glBufferData(GL_ARRAY_BUFFER, b.uv.size() * sizeof(float), b.uv.data(), GL_STATIC_DRAW);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void DrawBatch(const Primitives::Batch& b, GLenum mode) {
  if (b.Count() == 0) return;
  glBindBuffer(GL_ARRAY_BUFFER, b.buffers[0]);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  glBindBuffer(GL_ARRAY_BUFFER, b.buffers[1]);
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
  if (!b.uv.empty()) {
    glBindBuffer(GL_ARRAY_BUFFER, b.buffers[2]);
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
  }
  glDrawArrays(mode, 0, b.Count());
}

// Averages each 2 x 2 block of samples (rows top first, bytes R, G, B, A) into one pixel
// of the picture (0xAARRGGBB, alpha 0), truncating as ours does, rows shared by the pool.
void ResolveSamples(const std::vector<std::uint32_t>& samples, Picture& picture) {
  static_assert(kSampleFactor == 2, "the resolve averages 2 x 2 samples");
  WorkerPool::ParallelFor(kHeight, [&](int y) {
    const std::uint32_t* a = &samples[std::size_t(2 * y) * 2 * kWidth];
    const std::uint32_t* b = a + 2 * kWidth;
    std::uint32_t* out = &picture[std::size_t(y) * kWidth];
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t p[4] = {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]};
      std::uint32_t br = 0, g = 0;  // bytes R, G, B: red low, blue high
      for (std::uint32_t q : p) {
        br += q & 0xff00ff;
        g += q & 0xff00;
      }
      br = (br >> 2) & 0xff00ff;
      out[x] = (br & 0xff) << 16 | ((g >> 2) & 0xff00) | br >> 16;
    }
  });
}

Timing LlvmpipeSide(int threads, Picture& picture) {
  const bool blit = std::getenv("RENDER_SCENE_BLIT") != nullptr;
  // One thread: the caller rasterises; n threads: n rasteriser threads beside the caller.
  setenv("LP_NUM_THREADS", std::to_string(threads == 1 ? 0 : threads).c_str(), 1);
  WorkerPool::SetNumberOfThreads(threads);  // for the resolve, while llvmpipe's threads wait
  Primitives prims = RecordPrimitives(kSampleFactor);
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
  if (ctx == nullptr) return {};
  Picture window(std::size_t(kWidth) * kHeight);  // the context's own buffer, not drawn
  if (!OSMesaMakeCurrent(ctx, window.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) return {};

  // The 3840 x 2160 drawing target and the 1920 x 1080 picture a blit resolves it into.
  const int w = kWidth * int(kSampleFactor), h = kHeight * int(kSampleFactor);
  GLuint fbo[2], rb[3];
  glGenFramebuffers(2, fbo);
  glGenRenderbuffers(3, rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo[0]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
  const bool drawable = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindRenderbuffer(GL_RENDERBUFFER, rb[2]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo[1]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[2]);
  if (!drawable || glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::fprintf(stderr, "render_scene: llvmpipe offers no 3840 x 2160 framebuffer\n");
    return {};
  }

  glViewport(0, 0, w, h);
  LoadProjection(kSampleFactor);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glShadeModel(GL_FLAT);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  GLuint tex = 0;
  if (prims.texture != nullptr) {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, prims.texture->Width(), prims.texture->Height(), 0,
                 GL_BGRA, GL_UNSIGNED_BYTE, prims.texture->pixels);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  }
  for (Primitives::Batch* b : {&prims.solid, &prims.textured, &prims.glass}) Upload(*b);
  for (auto& [width, b] : prims.lines) Upload(b);
  for (auto& [half, b] : prims.markers) Upload(b);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);

  const std::uint32_t background =
      DisplaySettings::Get().SlotColor(DS_SLOT_SCENE_BACKGROUND) & 0x00ffffffu;
  picture.assign(std::size_t(kWidth) * kHeight, 0);
  std::vector<std::uint32_t> samples(blit ? 0 : std::size_t(w) * h);
  auto frame = [&] {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo[0]);
    glDepthMask(GL_TRUE);  // glClear honours the mask the last frame left
    glDisable(GL_BLEND);
    glClearColor(((background >> 16) & 0xff) / 255.f, ((background >> 8) & 0xff) / 255.f,
                 (background & 0xff) / 255.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawBatch(prims.solid, GL_TRIANGLES);
    if (tex != 0) {
      glEnable(GL_TEXTURE_2D);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      DrawBatch(prims.textured, GL_TRIANGLES);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      glDisable(GL_TEXTURE_2D);
    }
    for (const auto& [width, b] : prims.lines) {
      glLineWidth(static_cast<float>(width * kSampleFactor));
      DrawBatch(b, GL_LINES);
    }
    for (const auto& [half, b] : prims.markers) {
      glPointSize(static_cast<float>(2 * half + 1));
      DrawBatch(b, GL_POINTS);
    }
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    DrawBatch(prims.glass, GL_TRIANGLES);
    if (blit) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[0]);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo[1]);
      glBlitFramebuffer(0, 0, w, h, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[1]);
      glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
    } else {
      // The buffer's own byte order: llvmpipe copies it without converting.
      glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, samples.data());
      ResolveSamples(samples, picture);
    }
  };
  const Timing t = MedianFrame(frame);
  if (glGetError() != GL_NO_ERROR) std::fprintf(stderr, "render_scene: a GL call failed\n");
  OSMesaDestroyContext(ctx);
  return t;
}

void BM_Llvmpipe(benchmark::State& state) {
  const int threads = Threads(static_cast<int>(state.range(0)));
  TheWorld();
  for (auto _ : state) {
    Timing t;
    Picture picture;
    if (!RunInChild(threads, Processors(threads, true), LlvmpipeSide, t, picture)) {
      state.SkipWithError("llvmpipe through OSMesa did not render");
      break;
    }
    Record(state, "llvmpipe", threads, t, std::move(picture));
  }
}

#endif

// Per thread count (1, 2, all) the peer runs first, choosing the processors, then ours on
// the same ones.
#ifdef KALVEX_HAVE_OSMESA
BENCHMARK(BM_Llvmpipe)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#ifdef KALVEX_HAVE_OSMESA
BENCHMARK(BM_Llvmpipe)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#ifdef KALVEX_HAVE_OSMESA
BENCHMARK(BM_Llvmpipe)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Ours)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Share of pixels where some channel differs by more than 48.
double DifferingShare(const Picture& a, const Picture& b) {
  if (a.size() != b.size() || a.empty()) return 1.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      const int d = int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff);
      if (d > 48 || d < -48) {
        ++n;
        break;
      }
    }
  }
  return double(n) / double(a.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    kxtest::RecordingRender recorder;
    RecordScene(recorder);
    std::printf("the scene emits %zu markers, %zu lines and %zu polygons\n",
                recorder.markers.size(), recorder.lines.size(), recorder.polygons.size());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf(
      "\nmedian frame of %d, %d x %d, %u x %u samples per pixel, both sides pinned to the same n "
      "processors (all = %d); load average %.2f %.2f %.2f\n",
      kFrames, kWidth, kHeight, kSampleFactor, kSampleFactor, AllThreads(), load[0], load[1],
      load[2]);
  std::printf("%-8s %9s %9s %12s %12s %7s %7s %8s\n", "threads", "ours ms", "ours cpu",
              "llvmpipe ms", "llvmpipe cpu", "ratio", "cpu", "differ");
  for (const char* arg : {"1", "2", "0"}) {
    const auto ours = g_timings.find(std::string("ours/") + arg);
    const auto peer = g_timings.find(std::string("llvmpipe/") + arg);
    if (ours == g_timings.end()) continue;
    const std::string label = std::string(arg) == "0" ? "all" : arg;
    if (peer != g_timings.end()) {
      const double differ = DifferingShare(g_pictures[std::string("ours/") + arg],
                                           g_pictures[std::string("llvmpipe/") + arg]);
      std::printf("%-8s %9.2f %9.2f %12.2f %12.2f %7.2f %7.2f %7.1f%%\n", label.c_str(),
                  ours->second.wall * 1e3, ours->second.cpu * 1e3, peer->second.wall * 1e3,
                  peer->second.cpu * 1e3, ours->second.wall / peer->second.wall,
                  ours->second.cpu / peer->second.cpu, differ * 100.0);
    } else {
      std::printf("%-8s %9.2f %9.2f %12s %12s %7s %7s %8s\n", label.c_str(),
                  ours->second.wall * 1e3, ours->second.cpu * 1e3, "-", "-", "-", "-", "-");
    }
  }
  const auto one = g_timings.find("ours/1"), two = g_timings.find("ours/2");
  if (one != g_timings.end() && two != g_timings.end()) {
    std::printf("ours, 1 -> 2 threads: %.2fx faster\n", one->second.wall / two->second.wall);
  }
  return 0;
}
