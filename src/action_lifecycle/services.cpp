#include <action_lifecycle/services.h>

namespace quillow::action_lifecycle {

namespace {
struct RegisteredServices {
  LifecycleServices services;
};
}  // namespace

const LifecycleServices& lifecycle_services(const App& app) {
  static const LifecycleServices none;
  auto registered = const_cast<App&>(app).state().try_get<RegisteredServices>();
  return registered ? registered->services : none;
}

void register_lifecycle_services(App& app, LifecycleServices services) {
  app.state().manage(std::make_shared<RegisteredServices>(RegisteredServices{std::move(services)}));
}

}  // namespace quillow::action_lifecycle
