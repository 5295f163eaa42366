// Fuzz target of the catalog-actions and species answers: any body either
// reads or fails; definitions that read are written and read back equal,
// and the cache entry holding them copies and serialises.
#include <library/catalog_action.h>
#include <library/pet_details.h>
#include <net/answer_json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow;
  net::HttpResponse answer{200, {}, std::string(reinterpret_cast<const char*>(data), size)};
  auto reply = net::read_answer_json(answer, true);
  if (!reply) return 0;
  if (auto actions = library::read_catalog_reply(*reply)) {
    library::CatalogActionsCacheEntry entry{"pet", 1, *actions, 0};
    for (const auto& definition : entry.actions) {
      auto again = library::read_catalog_action_definition(library::catalog_action_definition_json(definition));
      if (!again || !(*again == definition)) std::abort();
    }
    (void)library::catalog_actions_entry_json(entry).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
  if (auto species = library::read_species_reply(*reply)) {
    for (const auto& [name, list] : species->items()) {
      if (name != "cat" && name != "dog") std::abort();
      if (!library::read_catalog_action_list(list)) std::abort();
    }
  }
  return 0;
}
