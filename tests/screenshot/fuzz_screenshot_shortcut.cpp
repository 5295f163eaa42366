// The shortcut parser on arbitrary text: a parsed shortcut has a key, and
// only known modifier bits.
#include <screenshot/shortcut.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow::screenshot;
  auto parsed = parse_shortcut(std::string_view(reinterpret_cast<const char*>(data), size));
  constexpr std::uint16_t known = kModShift | kModControl | kModAlt | kModSuper;
  if (parsed && (parsed->keysym == 0 || (parsed->modifiers & ~known) != 0)) std::abort();
  return 0;
}
