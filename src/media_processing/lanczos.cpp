/*
 * Resizes RGBA frames with a separable Lanczos-3 filter. For each axis, make_taps works out which
 * source lines feed each output line and with what weights; resize_lanczos3 applies the row taps
 * into a float buffer, then the column taps into bytes. Rounding and clamping wait for the second
 * pass, so overshoot from the first one still counts in the final sums.
 */
#include <media_processing/lanczos.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillow::media_processing {
namespace {

float sinc(float t) {
  // At zero the quotient below would be 0 / 0, a NaN that would spread through the weights.
  if (t == 0.0f) return 1.0f;
  const float a = t * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) { return std::fabs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f; }

// The taps of one output position: the first source index and the
// normalised weights. When shrinking, the kernel is widened by the ratio.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Needs a source above zero, or the clamp bounds below would cross. Shrinking 100 to 25 gives
// ratio 4 and support 12: output 10 has its centre at 42 and takes sources 30 to 53.
std::vector<Taps> make_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<Taps> taps(target);
  const float ratio = float(source) / float(target);
  const float scale = std::max(ratio, 1.0f);
  const float support = 3.0f * scale;
  for (std::uint32_t out = 0; out < target; ++out) {
    const float centre = (float(out) + 0.5f) * ratio;
    const auto left = std::clamp<std::int64_t>(std::int64_t(std::floor(centre - support)), 0, std::int64_t(source) - 1);
    // The lower bound left + 1 guarantees one tap, and the range stops short of source, so no tap
    // reads past the last line.
    const auto right =
        std::clamp<std::int64_t>(std::int64_t(std::ceil(centre + support)), left + 1, std::int64_t(source));
    const float origin = centre - 0.5f;
    Taps& t = taps[out];
    t.first = std::uint32_t(left);
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = lanczos3((float(i) - origin) / scale);
      t.weights.push_back(w);
      sum += w;
    }
    // A kernel cut off at the frame's edge no longer sums to one; dividing keeps flat colour flat
    // there.
    for (float& w : t.weights) w /= sum;
  }
  return taps;
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::round(std::clamp(v, 0.0f, 255.0f))); }

}  // namespace

Frame resize_lanczos3(const Frame& source, std::uint32_t width, std::uint32_t height) {
  Frame out;
  out.width = width;
  out.height = height;
  // A zero side returns the requested size without computing pixels and keeps zero out of
  // make_taps.
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return out;
  const std::uint32_t sw = source.width;

  // Vertical pass into a float buffer of sw x height, not clamped.
  const std::vector<Taps> rows = make_taps(source.height, height);
  std::vector<float> middle(std::size_t(sw) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& t = rows[y];
    float* dst = middle.data() + std::size_t(y) * sw * 4;
    for (std::uint32_t x = 0; x < sw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = source.pixels.data() + ((std::size_t(t.first) + k) * sw + x) * 4;
        const float w = t.weights[k];
        acc[0] += float(p[0]) * w;
        acc[1] += float(p[1]) * w;
        acc[2] += float(p[2]) * w;
        acc[3] += float(p[3]) * w;
      }
      std::copy(acc, acc + 4, dst + std::size_t(x) * 4);
    }
  }

  // Horizontal pass into bytes.
  const std::vector<Taps> columns = make_taps(sw, width);
  out.pixels.resize(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* src = middle.data() + std::size_t(y) * sw * 4;
    std::uint8_t* dst = out.pixels.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& t = columns[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = src + (std::size_t(t.first) + k) * 4;
        const float w = t.weights[k];
        acc[0] += p[0] * w;
        acc[1] += p[1] * w;
        acc[2] += p[2] * w;
        acc[3] += p[3] * w;
      }
      for (int c = 0; c < 4; ++c) dst[std::size_t(x) * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

}  // namespace quillow::media_processing
