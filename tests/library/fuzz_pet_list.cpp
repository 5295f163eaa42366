// Fuzz target of the pet list reader: any bytes either read or fail; what
// reads is written and read back to the same items.
#include <library/pet_list.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow::library;
  auto read = read_pet_list_response(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  auto again = read_pet_list_response(write_pet_list_document(read->pets));
  if (!again || again->pets.size() != read->pets.size()) std::abort();
  for (std::size_t i = 0; i < read->pets.size(); ++i) {
    auto expected = read->pets[i];
    expected.public_pack.reset();
    if (!(again->pets[i] == expected)) std::abort();
  }
  return 0;
}
