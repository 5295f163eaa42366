/*
 * Computes where the pet and its companion windows go, and checks stored or requested positions
 * and sizes. The functions keep no state: monitors and rectangles come in as arguments, and
 * monitor rectangles are divided by their own scale factor before they are compared. A placement
 * first picks a preferred spot and then presses it into the work area, with place_inside for
 * companions and clamp_into for the pet. Readers of JSON report a wrong shape by throwing, which
 * parse_pet_feet turns into an error value.
 */
#include <window/geometry.h>

#include <core/json_fields.h>
#include <core/json_strict.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quillow::window {

namespace {

[[noreturn]] void bad_shape(std::string_view type, std::string_view why) {
  throw std::invalid_argument(std::string(why) + ", expected struct " + std::string(type));
}

// Integers and fractions both pass; a boolean or a number written as a string does not.
double number_at(const Json& j, std::string_view type, std::string_view key) {
  if (!j.contains(key)) bad_shape(type, missing_field(key));
  const Json& v = j.at(std::string(key));
  if (!v.is_number()) bad_shape(type, "invalid type for `" + std::string(key) + "`");
  return v.get<double>();
}

// An object with the named number fields, or an array of exactly that many numbers.
template <std::size_t N>
std::array<double, N> read_numbers(const Json& j, std::string_view type, const std::array<std::string_view, N>& keys) {
  std::array<double, N> out{};
  if (j.is_array()) {
    // The length must match exactly because array entries have no names: their order is that of
    // `keys`.
    if (j.size() != N) bad_shape(type, "invalid length " + std::to_string(j.size()));
    for (std::size_t i = 0; i < N; ++i) {
      if (!j[i].is_number()) bad_shape(type, "invalid type at index " + std::to_string(i));
      out[i] = j[i].get<double>();
    }
    return out;
  }
  if (!j.is_object()) bad_shape(type, "invalid type");
  for (std::size_t i = 0; i < N; ++i) out[i] = number_at(j, type, keys[i]);
  return out;
}

}  // namespace

Json to_json(const LogicalRect& r) { return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

// `feet` is assigned only after both numbers were read, so a throw leaves it unchanged.
void from_json(const Json& j, PetFeet& feet) {
  auto v = read_numbers<2>(j, "PetFeet", {"x", "y"});
  feet = {v[0], v[1]};
}

std::expected<PetFeet, std::string> parse_pet_feet(std::string_view text) {
  auto parsed = parse_json_strict(text, 8);
  if (!parsed) return std::unexpected(parsed.error());
  try {
    return parsed->get<PetFeet>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void from_json(const Json& j, PetMenuAnchor& anchor) {
  auto v = read_numbers<4>(j, "PetMenuAnchor", {"left", "top", "width", "height"});
  anchor = {v[0], v[1], v[2], v[3]};
}

double round_half_away(double value) { return std::round(value); }

// The range is tested before the cast, because casting a double outside it is undefined.
// Not-a-number goes first since it would fail both range tests and reach the cast. 2.5 gives 3,
// -2.5 gives -3 and 1e12 gives INT32_MAX.
std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= double(INT32_MIN)) return INT32_MIN;
  if (r >= double(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(r);
}

// Unlike std::clamp, this is defined when lo exceeds hi, and hi wins: (5, 10, 8) gives 8.
double clamp_low_first(double value, double lo, double hi) {
  auto max_of = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
  auto min_of = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
  return min_of(max_of(value, lo), hi);
}

// For a 448 wide window in an area from 0 to 1000 with margin 6, a preferred 900 becomes 1000 -
// 448 - 6 = 546. A 1200 wide window gets -206, so its far edge still ends 6 inside.
double place_inside(double preferred, double area_start, double area_extent, double window_extent, double margin) {
  return std::round(
      std::min(std::max(preferred, area_start + margin), area_start + area_extent - window_extent - margin));
}

// `scale` must not be zero.
LogicalRect logical_of(const PhysicalRect& r, double scale) {
  return {r.x / scale, r.y / scale, r.width / scale, r.height / scale};
}

namespace {

std::string number_text(double v) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

}  // namespace

std::optional<LogicalRect> desktop_bounds(const std::vector<Monitor>& monitors) {
  std::optional<LogicalRect> out;
  for (const auto& m : monitors) {
    const LogicalRect b = logical_of(m.area, m.scale_factor);
    if (!out) {
      out = b;
      continue;
    }
    // The far edges are taken before x and y move, since the old width counts from the old x.
    // Joining 0..1920 with -1280..0 gives right 1920, x -1280 and width 3200.
    const double right = std::max(out->x + out->width, b.x + b.width);
    const double bottom = std::max(out->y + out->height, b.y + b.height);
    out->x = std::min(out->x, b.x);
    out->y = std::min(out->y, b.y);
    out->width = right - out->x;
    out->height = bottom - out->y;
  }
  return out;
}

std::optional<PhysicalRect> desktop_physical(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  // 64-bit sums keep a signed origin plus an unsigned extent from overflowing. The span can still
  // exceed 32 bits, hence the cap below.
  std::int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const auto& m : monitors) {
    left = std::min<std::int64_t>(left, m.area.x);
    top = std::min<std::int64_t>(top, m.area.y);
    right = std::max<std::int64_t>(right, std::int64_t(m.area.x) + m.area.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t(m.area.y) + m.area.height);
  }
  return PhysicalRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                      static_cast<std::uint32_t>(std::min<std::int64_t>(right - left, UINT32_MAX)),
                      static_cast<std::uint32_t>(std::min<std::int64_t>(bottom - top, UINT32_MAX))};
}

// The finite test is needed because not-a-number would pass each of the comparisons. A size equal
// to the desktop's is accepted.
std::expected<void, std::string> check_window_size(double w, double h, const LogicalRect& desktop) {
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
    return std::unexpected("invalid window size " + number_text(w) + " x " + number_text(h));
  if (w > desktop.width || h > desktop.height)
    return std::unexpected("window size " + number_text(w) + " x " + number_text(h) + " is larger than the desktop (" +
                           number_text(desktop.width) + " x " + number_text(desktop.height) + ")");
  return {};
}

// Strict comparisons, so rectangles that merely touch do not overlap: 0..100 and 100..200 share no
// area.
bool overlaps(const LogicalRect& a, const LogicalRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::vector<LogicalRect> work_areas(const std::vector<Monitor>& monitors) {
  std::vector<LogicalRect> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) out.push_back(logical_of(m.work_area, m.scale_factor));
  return out;
}

bool pet_findable(const LogicalRect& window, const std::vector<LogicalRect>& areas) {
  LogicalRect sprite{window.x + kPetSidePadding, window.y + kPetTopPadding, window.width - 2 * kPetSidePadding,
                     window.height - kPetTopPadding};
  // A window too small for its padding has no sprite box left, so the whole window is tested
  // instead.
  if (sprite.width <= 0 || sprite.height <= 0) sprite = window;
  // 56 - 24 = 32 pixels of sprite must show, which is what the entrance starts with. For a 200
  // wide window and an area at 0, the entrance starts at -144; the sprite then spans -120 to 32
  // and just passes, while at -145 it fails.
  const double band = kEntranceInside - kPetSidePadding;
  const double mid_x = sprite.x + sprite.width * 0.5, mid_y = sprite.y + sprite.height * 0.5;
  auto across = [](double start, double extent, double area_start, double area_extent) {
    // Negative when the spans lie apart, which fails the tests below because their thresholds are
    // positive.
    return std::min(start + extent, area_start + area_extent) - std::max(start, area_start);
  };
  // The far end is excluded, so a middle exactly on the edge between two monitors belongs to one
  // of them.
  auto inside = [](double v, double start, double extent) { return v >= start && v < start + extent; };
  for (const auto& a : areas) {
    const bool row =
        inside(mid_y, a.y, a.height) && across(sprite.x, sprite.width, a.x, a.width) >= std::min(band, sprite.width);
    const bool column =
        inside(mid_x, a.x, a.width) && across(sprite.y, sprite.height, a.y, a.height) >= std::min(band, sprite.height);
    if (row || column) return true;
  }
  return false;
}

std::expected<void, std::string> check_pet_origin(double x, double y, double w, double h,
                                                  const std::vector<LogicalRect>& areas) {
  // An empty list of areas is refused too, since the pet cannot be found in any.
  if (!std::isfinite(x) || !std::isfinite(y) || !pet_findable({x, y, w, h}, areas))
    return std::unexpected("window position (" + number_text(x) + ", " + number_text(y) + ") is off the desktop");
  return {};
}

std::optional<Monitor> choose_monitor(const std::vector<Monitor>& monitors, const LogicalRect& rect) {
  const double cx = rect.x + rect.width * 0.5, cy = rect.y + rect.height * 0.5;
  for (const auto& m : monitors) {
    const LogicalRect b = logical_of(m.area, m.scale_factor);
    if (cx >= b.x && cy >= b.y && cx < b.x + b.width && cy < b.y + b.height) return m;
  }
  const Monitor* best = nullptr;
  double best_area = 0;
  for (const auto& m : monitors) {
    const LogicalRect b = logical_of(m.area, m.scale_factor);
    const double w = std::max(0.0, std::min(rect.x + rect.width, b.x + b.width) - std::max(rect.x, b.x));
    const double h = std::max(0.0, std::min(rect.y + rect.height, b.y + b.height) - std::max(rect.y, b.y));
    // Mere edge contact has no area and does not count. The `>=` is what lets a later monitor win
    // a tie.
    if (w * h > 0 && w * h >= best_area) {
      best_area = w * h;
      best = &m;
    }
  }
  if (best) return *best;
  return std::nullopt;
}

// The inner max keeps the upper limit from falling below the lower one. A 1200 wide window in an
// area from 0 to 1000 thus lands at 0, whereas place_inside would favour the far edge.
std::pair<double, double> clamp_into(double x, double y, double w, double h, const LogicalRect& a) {
  return {std::round(clamp_low_first(x, a.x, std::max(a.x, a.x + a.width - w))),
          std::round(clamp_low_first(y, a.y, std::max(a.y, a.y + a.height - h)))};
}

// fromLeft is constant because plan_entrance starts every slide at the left edge.
Json to_json(const EntrancePlan& p) {
  return Json{{"startX", p.start_x}, {"startY", p.start_y}, {"endX", p.end_x}, {"endY", p.end_y}, {"fromLeft", true}};
}

EntrancePlan plan_entrance(double w, double h, const LogicalRect& a, const std::optional<PetFeet>& saved) {
  // Saved feet are the bottom centre, so feet at (500, 900) put a 200 x 100 window at (400, 800).
  // Without them the pet ends near the lower left corner, 72 from the left and 48 above the
  // bottom.
  const double cx = saved ? saved->x - w / 2 : a.x + 72;
  const double cy = saved ? saved->y - h : a.y + a.height - h - 48;
  auto [end_x, end_y] = clamp_into(cx, cy, w, h, a);
  // Start and end share the same y, so the slide is purely horizontal.
  return {std::round(a.x - w + kEntranceInside), end_y, end_x, end_y};
}

MenuPlacement place_menu(const LogicalRect& t, const LogicalRect& a, std::uint32_t count, bool hide_seek_visible) {
  constexpr double kWidth = 448, kMargin = 6, kGap = 12, kColumn = 220;
  const double base = hide_seek_visible ? 291 : 261;
  double h = base;
  // Each action adds 30 pixels, up to 20 actions, but the height never drops below the base. With
  // base 261, 5 actions give 261 + 8 = 269, 10 give 346 + 8 = 354, and 20 or more give 654.
  if (count > 0) h = std::ceil(std::max(base, 30.0 * std::min<std::uint32_t>(count, 20) + 46) + 8);
  MenuPlacement out;
  out.height = h;
  double px = t.x + t.width + kGap;
  // Only the 220 wide column has to fit on the right, not the whole menu. In an area ending at
  // 1920, a target ending at 1700 gives 1712 + 220 = 1932, past 1914, so the submenu goes left.
  out.submenu_on_left = (a.x + a.width - kMargin) < px + kColumn;
  // 460 is the menu width plus the gap, which puts the menu's right edge 12 pixels left of the
  // target.
  if (out.submenu_on_left) px = t.x - 460;
  out.x = place_inside(px, a.x, a.width, kWidth, kMargin);
  out.y = place_inside(t.y + (t.height - h) / 2, a.y, a.height, h, kMargin);
  return out;
}

std::pair<double, double> place_bubble(const LogicalRect& t, const LogicalRect& a, double width, double height) {
  constexpr double kMargin = 6, kGap = 2;
  const double x = place_inside(t.x + (t.width - width) / 2, a.x, a.width, width, kMargin);
  const double above = t.y - kGap - height;
  // With the area at 0, a target at y 50 and a 60 high bubble, above would be -12, so the bubble
  // goes below. If it does not fit there either, place_inside pushes it back up.
  const double preferred = above >= a.y + kMargin ? above : t.y + t.height + kGap;
  return {x, place_inside(preferred, a.y, a.height, height, kMargin)};
}

std::pair<double, double> place_scale_panel(const LogicalRect& t, const LogicalRect& a) {
  constexpr double kWidth = 260, kHeight = 44, kGap = 16, kMargin = 6;
  const double x = place_inside(t.x + (t.width - kWidth) / 2, a.x, a.width, kWidth, kMargin);
  const double bottom = t.y + t.height;
  // With an area ending at 1080, a target ending at 1000 needs 1060, within 1074, so the panel
  // goes to 1016. A target ending at 1020 needs 1080, so it goes above.
  const double preferred = bottom + kGap + kHeight <= a.y + a.height - kMargin ? bottom + kGap : t.y - kGap - kHeight;
  return {x, place_inside(preferred, a.y, a.height, kHeight, kMargin)};
}

LogicalRect companion_target(const LogicalRect& pet, const std::optional<PetMenuAnchor>& anchor) {
  // The anchor is relative to the pet window, so its origin is added. A zero, negative or
  // not-a-number extent fails the test and falls back to the whole window.
  if (anchor && anchor->width > 0 && anchor->height > 0)
    return {pet.x + anchor->left, pet.y + anchor->top, anchor->width, anchor->height};
  return pet;
}

}  // namespace quillow::window
