// Poll answers come from the network: parsed with the depth guard, then read.
#include <action_lifecycle/poll_format.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow::action_lifecycle;
  auto parsed = parse_answer_body(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  if (auto records = read_poll_answer(*parsed)) {
    for (const auto& record : *records) (void)map_cloud_status(record);
  }
  if (parsed->is_object() && parsed->contains("data")) {
    (void)read_desktop_action_job((*parsed)["data"]);
    (void)read_poll_task_dto((*parsed)["data"]);
  }
  return 0;
}
