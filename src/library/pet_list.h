#pragma once

#include <core/json.h>
#include <store/pets.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::library {

using store::DesktopPetListPose;

// One action a pet list offers for a pet.
struct DesktopPetListAction {
  std::string action_key;
  std::string raw_video_url;  // "" when there is none
  std::optional<std::string> playable_zip_url;
  bool operator==(const DesktopPetListAction&) const = default;
};

// One listed pet, as the public packs, the private list and the cache files
// give it.
struct DesktopPetListItem {
  std::string id;
  std::string display_name;
  std::string species;
  std::optional<std::string> breed;
  std::optional<std::string> sex;
  std::optional<std::string> avatar_url;
  std::int64_t created_at_ms = 0;
  std::string screen_color = "green";
  std::vector<DesktopPetListAction> actions;
  std::vector<DesktopPetListPose> poses;
  bool is_private = false;
  std::optional<std::string> source;       // "public" or "private"
  std::optional<std::string> public_pack;  // "free" or "premium"; never written
  bool operator==(const DesktopPetListItem&) const = default;
};

struct DesktopPetListApiResponse {
  std::vector<DesktopPetListItem> pets;
};

// Nesting deeper than this fails a document before it is parsed.
inline constexpr std::size_t kMaxPetListDepth = 64;

// A cache file's cap: the written form of an answer under the answer cap
// takes up to a few times its size. The writer of the cache files refuses a
// document past it, so every file it writes reads back.
inline constexpr std::size_t kPetListCacheMaxBytes = 32u << 20;

// Reads a whole document. Strict: a member named twice in any object, a
// value of the wrong type, a bad element anywhere or anything but white
// space after the document fails it as a whole. Records may also be given
// as arrays of their values in field order.
// Ids in any UUID text form come out canonical. The answer cap applies.
std::expected<DesktopPetListApiResponse, std::string> read_pet_list_response(std::string_view bytes);
// The same reader under the cache files' cap.
std::expected<DesktopPetListApiResponse, std::string> read_pet_list_cache(std::string_view bytes);

// The record readers, on an already parsed value.
std::expected<DesktopPetListItem, std::string> read_desktop_pet_list_item(const Json& value);
std::expected<std::int64_t, std::string> read_json_i64(const Json& value);
std::expected<std::vector<DesktopPetListPose>, std::string> pose_from_json_value(const Json& value);

// Compact {"pets":[...]}: 12 members per item, none written as null,
// `publicPack` left out.
std::string write_pet_list_document(const std::vector<DesktopPetListItem>& items);
Json pet_list_action_json(const DesktopPetListAction& action);

}  // namespace quillow::library
