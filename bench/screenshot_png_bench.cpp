// PNG encoding of a captured monitor: the settings screenshots use beside
// the codec's defaults, on a desktop-like picture (flat panels, a gradient wallpaper and
// one photo-like noisy area). The raw copy of the pixels is the floor.
// Run: bench/screenshot_bench.sh (or the binary with Google Benchmark flags).

#include <screenshot/png_image.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

quillow::RgbaImage desktop(std::uint32_t w, std::uint32_t h) {
  quillow::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::mt19937 random(7);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return image.pixels.data() + (std::size_t(y) * w + x) * 4; };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = at(x, y);
      p[0] = static_cast<std::uint8_t>(40 + 60 * y / h);
      p[1] = static_cast<std::uint8_t>(80 + 90 * x / w);
      p[2] = 160;
      p[3] = 255;
    }
  // Windows: flat panels with a darker title bar.
  for (int i = 0; i < 12; ++i) {
    const std::uint32_t x0 = random() % (w / 2), y0 = random() % (h / 2), ww = w / 4 + random() % (w / 4),
                        hh = h / 4 + random() % (h / 4);
    const std::uint8_t shade = static_cast<std::uint8_t>(200 + random() % 50);
    for (std::uint32_t y = y0; y < std::min(h, y0 + hh); ++y)
      for (std::uint32_t x = x0; x < std::min(w, x0 + ww); ++x) {
        auto* p = at(x, y);
        p[0] = p[1] = p[2] = y < y0 + 30 ? shade / 2 : shade;
      }
  }
  // A photo: noise over a fifth of the width and height.
  for (std::uint32_t y = h / 3; y < h / 3 + h / 5; ++y)
    for (std::uint32_t x = w / 3; x < w / 3 + w / 5; ++x) {
      auto* p = at(x, y);
      p[0] = static_cast<std::uint8_t>(random());
      p[1] = static_cast<std::uint8_t>(random());
      p[2] = static_cast<std::uint8_t>(random());
    }
  return image;
}

const quillow::RgbaImage& picture(std::int64_t height) {
  static const auto full_hd = desktop(1920, 1080);
  static const auto uhd = desktop(3840, 2160);
  return height == 1080 ? full_hd : uhd;
}

void raw_copy(benchmark::State& state) {
  const auto& image = picture(state.range(0));
  std::vector<std::uint8_t> out(image.pixels.size());
  for (auto _ : state) {
    std::memcpy(out.data(), image.pixels.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
}

void encode(benchmark::State& state, quillow::screenshot::PngSettings settings) {
  const auto& image = picture(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = quillow::screenshot::encode_png(image, settings);
    if (!png) state.SkipWithError(png.error().c_str());
    else bytes = png->size();
  }
  state.counters["png_kib"] = static_cast<double>(bytes) / 1024;
}

void encode_codec_default(benchmark::State& state) { encode(state, quillow::screenshot::kCodecDefaultPng); }
void encode_screen(benchmark::State& state) { encode(state, quillow::screenshot::kScreenPng); }

}  // namespace

BENCHMARK(raw_copy)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_codec_default)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_screen)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
