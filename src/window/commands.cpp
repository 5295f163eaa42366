/*
 * Gathers every command group of the window module into one call, so a router passed here receives
 * them all.
 */
#include <window/links_and_input.h>
#include <window/pet_window.h>

namespace quillow::window {

void register_commands(Router& router) {
  register_selection_commands(router);
  register_geometry_commands(router);
  register_companion_commands(router);
  register_hide_seek_commands(router);
  register_control_panel_commands(router);
  register_misc_commands(router);
}

}  // namespace quillow::window
