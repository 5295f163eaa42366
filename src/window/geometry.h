#pragma once

#include <core/json.h>
#include <core/shell.h>

#include <cstdint>
#include <expected>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

// Two pixel spaces: physical (device) pixels as the shell reports them, and
// logical pixels, physical divided by the scale factor. Everything here is
// logical unless a name says physical.
namespace quillow::window {

struct LogicalRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LogicalRect&) const = default;
};
Json to_json(const LogicalRect& rect);

// The pet's standing point: the bottom centre of the pet window.
struct PetFeet {
  double x = 0, y = 0;
};
// An object {x, y} (any order, other keys ignored) or an array [x, y].
void from_json(const Json& j, PetFeet& feet);

// A stored position: strict JSON (no duplicate keys, shallow nesting) of the
// form above; the error names "struct PetFeet" for a wrong shape.
std::expected<PetFeet, std::string> parse_pet_feet(std::string_view text);

// The rectangle of the pet's visible pixels in the pet window's client area.
struct PetMenuAnchor {
  double left = 0, top = 0, width = 0, height = 0;
};
// An object with the four keys or an array of four numbers.
void from_json(const Json& j, PetMenuAnchor& anchor);

// Nearest integer, halves away from zero.
double round_half_away(double value);
// Rounded and saturated into the signed 32-bit range; not-a-number gives 0.
std::int32_t saturate_i32(double value);
// min(max(v, lo), hi), where a not-a-number operand yields the other one.
double clamp_low_first(double value, double lo, double hi);
// A companion's position on one axis: at least `margin` inside the area,
// the far edge winning when the window is larger than the area.
double place_inside(double preferred, double area_start, double area_extent, double window_extent, double margin);

LogicalRect logical_of(const PhysicalRect& rect, double scale);

// The bounding box of every monitor, in logical pixels (each monitor by its
// own scale factor); none without monitors.
std::optional<LogicalRect> desktop_bounds(const std::vector<Monitor>& monitors);
// A size the desktop can hold: finite, positive and no larger than it.
std::expected<void, std::string> check_window_size(double width, double height, const LogicalRect& desktop);
bool overlaps(const LogicalRect& a, const LogicalRect& b);

// The pet view draws its sprite box centred on the pet window's bottom edge,
// with this padding at the sides and on top.
inline constexpr double kPetSidePadding = 24, kPetTopPadding = 16;
// The entrance begins with this much of the window inside the work area.
inline constexpr double kEntranceInside = 56;
// The smallest pet window: its padding around a 16 x 16 sprite. The page
// lays the sprite out on the window's bottom centre, so a window raised to
// this size still shows the sprite's feet.
inline constexpr double kMinPetWidth = 64, kMinPetHeight = 32;

// Each monitor's work area in logical pixels (by its own scale factor).
std::vector<LogicalRect> work_areas(const std::vector<Monitor>& monitors);
// A pet window at `window` can be found: inside one work area lies the
// sprite's middle row or middle column, with at least as much of the sprite
// across it as the entrance begins with (the whole sprite when smaller).
bool pet_findable(const LogicalRect& window, const std::vector<LogicalRect>& areas);
// A finite origin at which the pet window of this size stays findable.
std::expected<void, std::string> check_pet_origin(double x, double y, double width, double height,
                                                  const std::vector<LogicalRect>& areas);
// The same bounding box in physical pixels.
std::optional<PhysicalRect> desktop_physical(const std::vector<Monitor>& monitors);

// The work area a rectangle belongs to: the first monitor whose bounds hold
// its centre (left/top inclusive), else the one it overlaps most (a later
// one winning ties), else `fallback` (the window's monitor or the primary).
std::optional<Monitor> choose_monitor(const std::vector<Monitor>& monitors, const LogicalRect& rect);

// The start-up slide-in, keys startX, startY, endX, endY, fromLeft.
struct EntrancePlan {
  double start_x = 0, start_y = 0, end_x = 0, end_y = 0;
};
Json to_json(const EntrancePlan& plan);
EntrancePlan plan_entrance(double width, double height, const LogicalRect& work_area,
                           const std::optional<PetFeet>& saved);

// Top-left corner that keeps a window of (w, h) inside the area when it fits,
// else on the area's left/top edge.
std::pair<double, double> clamp_into(double x, double y, double w, double h, const LogicalRect& area);

// The pet menu's placement beside a target rectangle.
struct MenuPlacement {
  double x = 0, y = 0, width = 448, height = 0;
  bool submenu_on_left = false;
};
MenuPlacement place_menu(const LogicalRect& target, const LogicalRect& area, std::uint32_t count,
                         bool hide_seek_visible);

// The bubble centred over the target, 2 px above it, else below.
std::pair<double, double> place_bubble(const LogicalRect& target, const LogicalRect& area, double width, double height);

// The scale panel centred under the target, 16 px away, else above.
std::pair<double, double> place_scale_panel(const LogicalRect& target, const LogicalRect& area);

// The target of a companion: the anchor in screen coordinates when it has
// an area, else the whole pet window.
LogicalRect companion_target(const LogicalRect& pet, const std::optional<PetMenuAnchor>& anchor);

}  // namespace quillow::window
