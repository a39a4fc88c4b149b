// add_noise: the noisy version of a rendered sequence for the solve benchmark. Reads
// IN/img0000.png, IN/img0001.png ... (up to the first missing number), adds Gaussian noise
// of SIGMA grey levels (of 255) to every pixel and writes OUT/img####.png as 8-bit PNG;
// IN/cameras.txt is copied first, so a folder holding its last frame is complete. A grey
// frame (every pixel R = G = B) gets one noise value per pixel and stays grey; a colour
// frame gets one per channel. The noise of frame k comes from SEED + k alone, so a run
// gives the same frames every time.
//
//   add_noise --in=DIR --out=DIR --sigma=S [--seed=N]
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/image_file_io.h"

namespace {

struct Frame {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top first
};

bool ReadPng(const std::string& path, Frame* frame) {
  auto ctx = std::make_unique<ImageFileIO::ImageFileContext>();
  int32_t r = ImageFileIO::OpenRead(ctx.get(), path.c_str());
  if (r == 0) {
    frame->width = ctx->width;
    frame->height = ctx->height;
    frame->pixels.assign(size_t(ctx->width) * size_t(ctx->height), 0);
    for (int y = 0; r == 0 && y < ctx->height; ++y) {
      r = ImageFileIO::ReadRow(frame->pixels.data() + size_t(y) * size_t(ctx->width), ctx.get());
    }
  }
  ImageFileIO::Close(ctx.get());
  return r == 0;
}

bool WritePng(const std::string& path, const Frame& frame) {
  auto ctx = std::make_unique<ImageFileIO::ImageFileContext>();
  int32_t r = ImageFileIO::OpenWrite(ctx.get(), path.c_str(), ImageFileIO::kWritePNG, frame.width,
                                     frame.height, 24);
  for (int y = 0; r == 0 && y < frame.height; ++y) {
    r = ImageFileIO::WriteRow(frame.pixels.data() + size_t(y) * size_t(frame.width), ctx.get());
  }
  const int32_t closed = ImageFileIO::Close(ctx.get());
  return r == 0 && closed == 0;
}

// Standard normal numbers by Box-Muller on the generator's raw output: the same sequence
// with every standard library, unlike std::normal_distribution.
class Gauss {
 public:
  explicit Gauss(uint32_t seed) : engine_(seed) {}
  double Next() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    const double u1 = (double(engine_()) + 1.0) / 4294967296.0;  // (0, 1]
    const double u2 = double(engine_()) / 4294967296.0;
    const double radius = std::sqrt(-2.0 * std::log(u1));
    spare_ = radius * std::sin(2.0 * M_PI * u2);
    has_spare_ = true;
    return radius * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::mt19937 engine_;
  double spare_ = 0.0;
  bool has_spare_ = false;
};

uint32_t Noisy(uint32_t value, double noise) {
  return uint32_t(std::clamp(std::lround(double(value) + noise), 0L, 255L));
}

void AddNoise(Frame* frame, double sigma, uint32_t seed) {
  Gauss gauss(seed);
  const bool grey = std::all_of(frame->pixels.begin(), frame->pixels.end(), [](uint32_t p) {
    return (p >> 16 & 0xFF) == (p & 0xFF) && (p >> 8 & 0xFF) == (p & 0xFF);
  });
  for (uint32_t& p : frame->pixels) {
    if (grey) {
      const uint32_t g = Noisy(p & 0xFF, sigma * gauss.Next());
      p = 0xFF000000u | g << 16 | g << 8 | g;
    } else {
      const uint32_t r = Noisy(p >> 16 & 0xFF, sigma * gauss.Next());
      const uint32_t g = Noisy(p >> 8 & 0xFF, sigma * gauss.Next());
      const uint32_t b = Noisy(p & 0xFF, sigma * gauss.Next());
      p = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FramePath(const std::string& dir, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "/img%04d.png", k);
  return dir + name;
}

int Usage(const char* message) {
  std::fprintf(stderr, "add_noise: %s\nusage: add_noise --in=DIR --out=DIR --sigma=S [--seed=N]\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out;
  double sigma = -1.0;
  uint32_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* eq = std::strchr(arg, '=');
    if (std::strncmp(arg, "--", 2) != 0 || eq == nullptr) return Usage("bad argument");
    const std::string name(arg + 2, eq), value(eq + 1);
    char* end = nullptr;
    if (name == "in") {
      in = value;
    } else if (name == "out") {
      out = value;
    } else if (name == "sigma") {
      sigma = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(sigma >= 0.0 && sigma <= 255.0)) {
        return Usage("--sigma is a number of grey levels in [0, 255]");
      }
    } else if (name == "seed") {
      const unsigned long n = std::strtoul(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || n > 0xFFFFFFFFul) return Usage("bad --seed");
      seed = uint32_t(n);
    } else {
      return Usage("unknown option");
    }
  }
  if (in.empty() || out.empty() || sigma < 0.0)
    return Usage("--in, --out and --sigma are required");
  if (!FileExists(FramePath(in, 0))) {
    std::fprintf(stderr, "add_noise: no frame \"%s\"\n", FramePath(in, 0).c_str());
    return 1;
  }
  if (mkdir(out.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "add_noise: cannot create \"%s\": %s\n", out.c_str(),
                 std::strerror(errno));
    return 1;
  }
  if (FileExists(in + "/cameras.txt")) {
    std::ifstream from(in + "/cameras.txt", std::ios::binary);
    std::ofstream to(out + "/cameras.txt", std::ios::binary);
    to << from.rdbuf();
    if (!from || !to.flush()) {
      std::fprintf(stderr, "add_noise: cannot copy \"%s/cameras.txt\"\n", in.c_str());
      return 1;
    }
  }
  int frames = 0;
  for (; FileExists(FramePath(in, frames)); ++frames) {
    Frame frame;
    if (!ReadPng(FramePath(in, frames), &frame)) {
      std::fprintf(stderr, "add_noise: cannot read \"%s\"\n", FramePath(in, frames).c_str());
      return 1;
    }
    AddNoise(&frame, sigma, seed + uint32_t(frames));
    if (!WritePng(FramePath(out, frames), frame)) {
      std::fprintf(stderr, "add_noise: cannot write \"%s\"\n", FramePath(out, frames).c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "add_noise: %d frames with noise of %g grey levels in %s\n", frames, sigma,
               out.c_str());
  return 0;
}
