/*
 * Holds the shown pixels of a frame as runs per row and converts them to rectangles. A scan fills
 * the rows, after which masks can be compared, intersected or listed as areas. The walks over two
 * masks go through each row once from left to right, so they need the runs of a row sorted and
 * free of overlap, which is how the scan and the intersection produce them.
 */
#include <shell/frame_cut.h>

#include <algorithm>
#include <cstring>

namespace quillow::shell {

FrameMask FrameMask::whole(int width, int height) {
  FrameMask m = none(width, height);
  // A frame without width keeps its rows free of runs; a run [0, 0) would come out of areas as a
  // rectangle of no width.
  if (width > 0)
    for (auto& row : m.rows_) row.emplace_back(0, width);
  return m;
}

FrameMask FrameMask::none(int width, int height) {
  FrameMask m;
  m.width_ = std::max(0, width);
  m.height_ = std::max(0, height);
  m.rows_.assign(std::size_t(m.height_), {});
  return m;
}

namespace {

// The scan tests blocks by the top alpha bit but single pixels against kShownAlpha. The two agree
// only at this value.
static_assert(kShownAlpha == 0x80, "a shown pixel is one whose alpha has its top bit set");

std::uint64_t load64(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

}  // namespace

void FrameMask::scan(const std::uint8_t* pixels, std::size_t stride, int width, int height, int alpha_offset, int top,
                     int bottom) {
  if (width != width_ || height != height_) {
    *this = none(width, height);
    top = 0;
    bottom = height_;
  }
  top = std::clamp(top, 0, height_);
  bottom = std::clamp(bottom, top, height_);
  // The top bit of the alpha of both pixels in eight bytes, in the machine's order:
  // runs are skipped eight pixels at a time while all eight agree.
  std::uint8_t pattern[8] = {};
  pattern[alpha_offset] = pattern[4 + alpha_offset] = 0x80;
  const std::uint64_t tops = load64(pattern);
  for (int y = top; y < bottom; ++y) {
    Runs& runs = rows_[std::size_t(y)];
    runs.clear();
    const std::uint8_t* row = pixels + std::size_t(y) * stride;
    const auto shown = [&](int x) { return row[std::size_t(x) * 4 + std::size_t(alpha_offset)] >= kShownAlpha; };
    // The first value is 0 when none of the eight pixels is shown, the second equals `tops` when
    // all are. It reads 32 bytes, so the caller must check that x + 8 stays within the width.
    const auto eight = [&](int x) {
      const std::uint8_t* at = row + std::size_t(x) * 4;
      const std::uint64_t a = load64(at), b = load64(at + 8), c = load64(at + 16), d = load64(at + 24);
      return std::pair{(a | b | c | d) & tops, a & b & c & d & tops};
    };
    int x = 0;
    while (x < width_) {
      while (x + 8 <= width_ && eight(x).first == 0) x += 8;
      while (x < width_ && !shown(x)) ++x;
      if (x == width_) break;
      // With width 10 and pixels 2 to 9 shown, single steps reach 2, one block of eight reaches
      // 10, and the run is [2, 10).
      const int begin = x;
      while (x + 8 <= width_ && eight(x).second == tops) x += 8;
      while (x < width_ && shown(x)) ++x;
      runs.emplace_back(begin, x);
    }
  }
}

std::vector<platform::WindowArea> FrameMask::areas() const {
  std::vector<platform::WindowArea> out;
  areas(out);
  return out;
}

void FrameMask::areas(std::vector<platform::WindowArea>& into) const {
  into.clear();
  int y = 0;
  // Three rows from y = 0 that each hold the run [3, 7) give one rectangle at (3, 0), 4 wide and 3
  // high. Rows without runs add nothing.
  while (y < height_) {
    const Runs& runs = rows_[std::size_t(y)];
    int end = y + 1;
    while (end < height_ && rows_[std::size_t(end)] == runs) ++end;
    for (const auto& [begin, stop] : runs)
      into.push_back({begin, y, static_cast<std::uint32_t>(stop - begin), static_cast<std::uint32_t>(end - y)});
    y = end;
  }
}

void FrameMask::newly_shown(const FrameMask& before, std::vector<platform::WindowArea>& into) const {
  into.clear();
  // The rectangles of the row above, which a row of the same runs makes taller.
  std::size_t above = 0;
  for (int y = 0; y < height_; ++y) {
    const Runs& now = rows_[std::size_t(y)];
    static const Runs kNone;
    // Rows that `before` lacks count as showing nothing, so their runs are reported whole.
    const Runs& then = y < before.height_ ? before.rows_[std::size_t(y)] : kNone;
    const std::size_t row = into.size();
    // Each run of this row less the runs of `before` that overlap it.
    std::size_t j = 0;
    for (const auto& [begin, end] : now) {
      std::int32_t x = begin;
      while (j < then.size() && then[j].second <= x) ++j;
      // For [2, 10) less [4, 6) this adds 2 pixels at x = 2, and the rest after the loop adds 4 at
      // x = 6. k starts from j without moving it, because one run of `before` may also overlap the
      // next run here.
      for (std::size_t k = j; k < then.size() && then[k].first < end; ++k) {
        if (then[k].first > x) into.push_back({x, y, std::uint32_t(then[k].first - x), 1});
        x = std::max(x, then[k].second);
      }
      if (x < end) into.push_back({x, y, std::uint32_t(end - x), 1});
    }
    const std::size_t count = into.size() - row;
    const bool alike = count > 0 && row - above == count &&
                       std::equal(into.begin() + std::ptrdiff_t(above), into.begin() + std::ptrdiff_t(row),
                                  into.begin() + std::ptrdiff_t(row), [y](const auto& a, const auto& b) {
                                    return a.x == b.x && a.width == b.width && a.y + std::int32_t(a.height) == y;
                                  });
    if (alike) {
      // The rectangles above grow by a row and this row's own copies are dropped; `above` stays,
      // so the next row can extend them too.
      for (std::size_t i = above; i < row; ++i) ++into[i].height;
      into.resize(row);
    } else {
      // A row that adds nothing also moves this to the end, so equal rows on both sides of a gap
      // stay separate.
      above = row;
    }
  }
}

FrameMask FrameMask::intersect(const FrameMask& other) const {
  FrameMask out = none(width_, height_);
  const int rows = std::min(height_, other.height_);
  for (int y = 0; y < rows; ++y) {
    const Runs& a = rows_[std::size_t(y)];
    const Runs& b = other.rows_[std::size_t(y)];
    Runs& into = out.rows_[std::size_t(y)];
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      const std::int32_t begin = std::max(a[i].first, b[j].first), end = std::min(a[i].second, b[j].second);
      if (begin < end) into.emplace_back(begin, end);
      // The run that ends first cannot meet anything further right. [0, 5) and [7, 9) against [3,
      // 8) give [3, 5) and [7, 8).
      if (a[i].second < b[j].second) ++i;
      else ++j;
    }
  }
  return out;
}

}  // namespace quillow::shell
