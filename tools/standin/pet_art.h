#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// How a demo pet looks.
struct PetLook {
  bool dog = false;
  std::uint32_t fur = 0;     // 0xRRGGBB
  std::uint32_t accent = 0;  // ears, nose, paws
};

// One RGBA frame of the pet doing an action (transparent background).
std::vector<std::uint8_t> draw_pet_frame(const PetLook& look, const std::string& action, int frame, int frames,
                                         int size);

std::string encode_png(const std::vector<std::uint8_t>& rgba, int width, int height);
std::string encode_webp(const std::vector<std::uint8_t>& rgba, int width, int height);

// Frames of a clip: hide-and-seek shows one frame a round, nine rounds.
int clip_frame_count(const std::string& action_key);

// A playable ZIP package: <key>/manifest.json and <key>/0000.webp..., every
// entry stored.
std::string playable_zip(const PetLook& look, const std::string& action_key);

}  // namespace standin
