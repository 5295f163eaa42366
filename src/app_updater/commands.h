/*
 * Declares the function that adds the updater's commands to a router.
 */
#pragma once

namespace quillow {
class Router;
}

namespace quillow::app_updater {

void register_commands(Router& router);

}  // namespace quillow::app_updater
