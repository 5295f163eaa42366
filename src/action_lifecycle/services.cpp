/*
 * Keeps the set of lifecycle functions in the application's state, stored and found by type, and
 * hands it out by reference.
 */
#include <action_lifecycle/services.h>

namespace quillow::action_lifecycle {

const LifecycleServices& lifecycle_services(const App& app) { return app.state().get<RegisteredServices>().services; }

void register_lifecycle_services(App& app, LifecycleServices services) {
  app.state().manage(std::make_shared<RegisteredServices>())->services = std::move(services);
}

}  // namespace quillow::action_lifecycle
