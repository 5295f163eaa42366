// The export staging record's reader on arbitrary text: what it accepts is
// written back to the same entries.
#include <clip_files/staging_record.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow::clip_files;
  auto entries = parse_staging_record(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries) return 0;
  for (const auto& e : *entries) {
    // Every accepted entry names a file beside its target.
    if (staging_path(e).parent_path() != e.target.parent_path()) std::abort();
  }
  auto again = parse_staging_record(staging_record_text(*entries));
  if (!again || *again != *entries) std::abort();
  return 0;
}
