#pragma once

#include <store/pet_runtime.h>
#include <store/preferences.h>

#include <core/router.h>

#include <functional>

namespace quillow::store {

struct CommandHooks {
  // Runs after a saved preferences patch that held "locale" (the tray menu
  // relabels itself); its outcome is ignored.
  std::function<void(App&)> locale_saved;
  // Runs after every saved preferences patch with the reloaded record (the
  // screenshot shortcut follows it); its outcome is ignored.
  std::function<void(App&, const Preferences&)> preferences_reloaded;
};

// The store's page commands: preferences, tasks, reminder rules, start at
// login, the pet runtime configuration and the installed pets.
void register_commands(Router& router, CommandHooks hooks = {});

// A command's answer with an InstalledPet, or its error text.
CommandResult respond_installed_pet(const Result<InstalledPet>& pet);

}  // namespace quillow::store
