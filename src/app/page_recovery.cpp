/*
 * Logs the coming reload, then ends hide-and-seek and hides the pet's menu, bubble and scale
 * panel; a step that fails does not keep the next from running.
 */
#include <app/page_recovery.h>

#include <core/native_log.h>
#include <window/pet_window.h>

namespace quillow {

void prepare_pages_for_reload(App& app) {
  native_log(app, "[native] pages-reloading");
  if (!app.windows().has_window("pet")) return;
  {
    // Released at once: no panel of ours follows.
    auto given_back = window::cancel_hide_seek(app);
    if (!given_back) native_log(app, "[native] pages-reloading hide-seek " + given_back.error());
  }
  (void)window::hide_pet_menu_window(app);
  (void)window::hide_pet_bubble_window(app);
  (void)window::hide_scale_panel_window(app);
}

}  // namespace quillow
