// Command arguments come from the page as JSON text: the bridge reads them
// with this before any command sees them.
#include <core/router.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = quillow::read_call_arguments("client_trace_log", text);
  if (read && !read->raw_payload) {
    quillow::Json copy = read->args;  // depth is bounded: copying must not overflow
    quillow::Args args("client_trace_log", copy, false);
    (void)args.string("line");
    (void)copy.dump();
  }
  return 0;
}
