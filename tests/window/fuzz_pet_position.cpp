// The stored pet position and the page's sprite rectangle are read from
// JSON that may be damaged or hostile.
#include <core/json_strict.h>
#include <window/geometry.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto feet = quillow::window::parse_pet_feet(text)) {
    auto plan = quillow::window::plan_entrance(200, 220, {0, 0, 1920, 1040}, *feet);
    (void)quillow::window::to_json(plan).dump();
  }
  if (auto parsed = quillow::parse_json_strict(text, 8)) {
    try {
      auto anchor = parsed->get<quillow::window::PetMenuAnchor>();
      (void)quillow::window::companion_target({0, 0, 200, 200}, anchor);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
