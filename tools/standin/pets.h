#pragma once

#include "pet_art.h"
#include "standin_state.h"

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

namespace standin {

using Wrap = std::function<httplib::Server::Handler(httplib::Server::Handler)>;

// The demo pets: the two public pack lists, each account's private list,
// catalog actions per pet and per species, avatars and a playable ZIP for
// every listed action. All art is drawn here at first use.
void add_pet_routes(httplib::Server& server, State& state, const Wrap& wrap, const std::string& scheme);

// How the demo pet with this id looks; none for another id.
std::optional<PetLook> demo_pet_look(const std::string& pet_id);

}  // namespace standin
