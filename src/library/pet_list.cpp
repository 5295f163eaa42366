/*
 * Turns pet list JSON into records and writes records back as text. Reading runs the strict parser
 * with a hook that converts a list element as soon as it is complete, and the record readers go
 * through a small wrapper that accepts an object or an array of values under the same checks.
 * Errors travel up as strings in std::expected, and one bad element fails the whole document. The
 * reader for answers and the one for cache files differ only in their byte cap. Writer and readers
 * share member names by spelling alone, so a rename has to be made on both sides.
 */
#include <library/pet_list.h>

#include <core/json_fields.h>
#include <core/json_optional.h>
#include <core/json_strict.h>
#include <core/router.h>
#include <core/text.h>
#include <net/answer_json.h>
#include <store/pet_id.h>

#include <array>
#include <limits>

namespace quillow::library {

namespace {

using Error = std::unexpected<std::string>;

// A record given as an object (members by name, others skipped) or as an
// array of its values in field order.
template <std::size_t N>
class Record {
 public:
  // Keeps references to the value and the name table, so both must outlive the Record.
  Record(const Json& value, const char* type, const std::array<const char*, N>& names)
      : value_(value), type_(type), names_(names) {}

  // Has to pass before fields are read: on a string or a number field() would find nothing, and
  // the error would speak of a missing field instead of a wrong type. An array may not be longer
  // than the name table, so four values for an action, which has three fields, fail.
  std::expected<void, std::string> check() const {
    if (value_.is_object()) return {};
    if (value_.is_array()) {
      if (value_.size() > N) {
        return Error("invalid length " + std::to_string(value_.size()) + ", expected " + type_ + " with at most " +
                     std::to_string(N) + " elements");
      }
      return {};
    }
    return Error(std::string("invalid type, expected ") + type_);
  }

  // The value of field i, or nullptr when it is absent.
  const Json* field(std::size_t i) const {
    // The index is both the array position and the place in the name table. A short array simply
    // lacks its last fields: ["p1","Mia","cat"] is a complete pet item, while ["p1","Mia"] fails
    // for want of a species.
    if (value_.is_array()) return i < value_.size() ? &value_[i] : nullptr;
    auto it = value_.find(names_[i]);
    return it == value_.end() ? nullptr : &*it;
  }

  std::string where(std::size_t i) const { return std::string("`") + names_[i] + "` of " + type_; }

  std::expected<std::string, std::string> required_string(std::size_t i) const {
    const Json* v = field(i);
    if (!v) return Error("missing field " + where(i));
    if (!v->is_string()) return Error("invalid type for " + where(i) + ", expected a string");
    return v->get<std::string>();
  }

  // The fallback covers an absent field only. An explicit null is not a string and fails, and ""
  // is kept as given.
  std::expected<std::string, std::string> string_or(std::size_t i, std::string fallback) const {
    const Json* v = field(i);
    if (!v) return fallback;
    if (!v->is_string()) return Error("invalid type for " + where(i) + ", expected a string");
    return v->get<std::string>();
  }

  // Absent and null both give an empty optional, which lets an array record leave out a middle
  // field: ["p1","Mia","cat",null,"f"] has a sex but no breed.
  std::expected<std::optional<std::string>, std::string> optional_string(std::size_t i) const {
    const Json* v = field(i);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return Error("invalid type for " + where(i) + ", expected a string or null");
    return std::optional<std::string>(v->get<std::string>());
  }

  std::expected<bool, std::string> boolean(std::size_t i) const {
    const Json* v = field(i);
    if (!v) return false;
    if (!v->is_boolean()) return Error("invalid type for " + where(i) + ", expected a boolean");
    return v->get<bool>();
  }

  // An array, empty when absent; null fails.
  std::expected<const Json*, std::string> list(std::size_t i) const {
    // Static, so the returned pointer stays valid after the call. For a list that is present the
    // pointer leads into the parsed document and lasts only as long as that does.
    static const Json kEmpty = Json::array();
    const Json* v = field(i);
    if (!v) return &kEmpty;
    if (!v->is_array()) return Error("invalid type for " + where(i) + ", expected a sequence");
    return v;
  }

 private:
  const Json& value_;
  const char* type_;
  const std::array<const char*, N>& names_;
};

constexpr std::array<const char*, 3> kActionFields = {"actionKey", "rawVideoUrl", "playableZipUrl"};
constexpr std::array<const char*, 3> kPoseFields = {"poseKey", "rawImageUrl", "transparentUrl"};
// read_desktop_pet_list_item addresses these by literal index, 0 to 12, so a new name belongs at
// the end; anywhere else it would shift the later ones and the meaning of array records.
constexpr std::array<const char*, 13> kItemFields = {"id",        "displayName", "species",     "breed",   "sex",
                                                     "avatarUrl", "createdAtMs", "screenColor", "actions", "poses",
                                                     "isPrivate", "source",      "publicPack"};
constexpr std::array<const char*, 1> kResponseFields = {"pets"};

std::expected<DesktopPetListAction, std::string> read_action(const Json& value) {
  Record r(value, "struct DesktopPetListAction", kActionFields);
  if (auto ok = r.check(); !ok) return Error(ok.error());
  DesktopPetListAction action;
  QUILLOW_TRY(key, r.required_string(0));
  QUILLOW_TRY(raw, r.string_or(1, ""));
  QUILLOW_TRY(zip, r.optional_string(2));
  action.action_key = std::move(key);
  action.raw_video_url = std::move(raw);
  action.playable_zip_url = std::move(zip);
  return action;
}

std::expected<DesktopPetListPose, std::string> read_pose(const Json& value) {
  Record r(value, "struct DesktopPetListPose", kPoseFields);
  if (auto ok = r.check(); !ok) return Error(ok.error());
  DesktopPetListPose pose;
  QUILLOW_TRY(key, r.required_string(0));
  QUILLOW_TRY(raw, r.string_or(1, ""));
  QUILLOW_TRY(transparent, r.optional_string(2));
  pose.pose_key = std::move(key);
  pose.raw_image_url = std::move(raw);
  pose.transparent_url = std::move(transparent);
  return pose;
}

// Stops at the first bad element and returns its error without a partial list. The argument must
// already be known to be an array, since iterating a JSON object would walk its member values.
template <class T, class F>
std::expected<std::vector<T>, std::string> read_each(const Json& array, F read) {
  std::vector<T> out;
  out.reserve(array.size());
  for (const auto& element : array) {
    auto one = read(element);
    if (!one) return Error(std::move(one).error());
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace

// The parser stores a non-negative integer as unsigned and a negative one as signed, so the signed
// case needs no range check.
std::expected<std::int64_t, std::string> read_json_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Compared as unsigned: 9223372036854775807 passes, while 9223372036854775808 is refused
    // instead of turning negative in the cast.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return Error("invalid value: integer `" + std::to_string(u) + "`, expected i64");
  }
  // Floats end here too, even whole ones: 1.0 is not converted.
  return Error("invalid type: expected i64");
}

std::expected<std::vector<DesktopPetListPose>, std::string> pose_from_json_value(const Json& value) {
  if (!value.is_array()) return Error("invalid type, expected a sequence of poses");
  return read_each<DesktopPetListPose>(value, read_pose);
}

std::expected<DesktopPetListItem, std::string> read_desktop_pet_list_item(const Json& value) {
  Record r(value, "struct DesktopPetListItem", kItemFields);
  if (auto ok = r.check(); !ok) return Error(ok.error());
  DesktopPetListItem item;
  QUILLOW_TRY(id, r.required_string(0));
  QUILLOW_TRY(name, r.string_or(1, ""));
  QUILLOW_TRY(species, r.required_string(2));
  QUILLOW_TRY(breed, r.optional_string(3));
  QUILLOW_TRY(sex, r.optional_string(4));
  QUILLOW_TRY(avatar, r.optional_string(5));
  // Absent keeps the struct's 0, but null fails. read_json_i64 does not know which field it reads,
  // so the name is added to its error here.
  if (const Json* created = r.field(6)) {
    auto ms = read_json_i64(*created);
    if (!ms) return Error(ms.error() + " for " + r.where(6));
    item.created_at_ms = *ms;
  }
  // This value overwrites the struct's own default, so changing the default in the struct alone
  // would not reach items read from JSON.
  QUILLOW_TRY(color, r.string_or(7, "green"));
  QUILLOW_TRY(actions_json, r.list(8));
  QUILLOW_TRY(actions, read_each<DesktopPetListAction>(*actions_json, read_action));
  QUILLOW_TRY(poses_json, r.list(9));
  QUILLOW_TRY(poses, read_each<DesktopPetListPose>(*poses_json, read_pose));
  QUILLOW_TRY(is_private, r.boolean(10));
  QUILLOW_TRY(source, r.optional_string(11));
  QUILLOW_TRY(pack, r.optional_string(12));
  item.id = std::move(id);
  item.display_name = std::move(name);
  item.species = std::move(species);
  item.breed = std::move(breed);
  item.sex = std::move(sex);
  item.avatar_url = std::move(avatar);
  item.screen_color = std::move(color);
  item.actions = std::move(actions);
  item.poses = std::move(poses);
  item.is_private = is_private;
  item.source = std::move(source);
  item.public_pack = std::move(pack);
  return item;
}

namespace {

// An id in any UUID text form becomes its canonical form, so one pet is one
// id in every list, cache and row; an id with blanks around it stays as it
// is (it is never found) and so does any other text.
void canonicalize_list_id(std::string& id) {
  // find_pet_list_item trims the id it is asked for but not the stored key, which is why a key
  // with blanks can't match.
  if (trim(id).size() != id.size()) return;
  if (auto canonical = store::PetId::parse(id)) id = canonical->str();
}

std::expected<DesktopPetListApiResponse, std::string> read_pet_list_document(std::string_view bytes,
                                                                             std::size_t max_bytes) {
  // Each element of the list is read into its record as soon as it is
  // complete and dropped from the parsed tree, so the whole list never
  // stands as a tree beside the records.
  std::vector<DesktopPetListItem> items;
  // Held back until the parse has ended, so broken JSON or a wrong root is reported ahead of a bad
  // element.
  std::optional<std::string> item_error;
  bool root_is_array = false;
  bool pets_next = false;  // the value after the root's "pets" key comes next
  bool in_list = false;
  std::size_t root_values = 0;
  // Depth 0 is the root, depth 1 its keys and values, depth 2 the elements inside such a value.
  // For {"pets":[{...}]} the key sets pets_next, the array start at depth 1 sets in_list, and the
  // object end at depth 2 delivers a finished pet. Returning false drops the value from the tree.
  auto hook = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    const bool ends = event == Event::value || event == Event::object_end || event == Event::array_end;
    if (depth == 0 && event == Event::array_start) root_is_array = true;
    if (depth == 1) {
      if (event == Event::key) pets_next = parsed.is_string() && parsed.get_ref<const std::string&>() == "pets";
      // A root given as an array has no keys, so its first value is taken as the list, matching
      // field(0) below.
      if (event == Event::array_start) in_list = root_is_array ? root_values == 0 : pets_next;
      if (ends) {
        in_list = false;
        pets_next = false;
        ++root_values;
      }
      return true;
    }
    if (depth != 2 || !in_list || !ends) return true;
    // After a failure the remaining elements are still parsed, so syntax errors are found, but
    // they are dropped unread.
    if (item_error) return false;
    auto item = read_desktop_pet_list_item(parsed);
    if (!item) {
      item_error = std::move(item).error();
      items.clear();
      return false;
    }
    canonicalize_list_id(item->id);
    items.push_back(std::move(*item));
    return false;
  };
  auto parsed = parse_json_strict(bytes, JsonLimits{.max_depth = kMaxPetListDepth, .max_bytes = max_bytes}, hook);
  if (!parsed) return Error(std::move(parsed).error());
  // The hook has emptied the list in the tree by now; what remains to check is the root's shape
  // and that `pets` is present and an array.
  Record r(*parsed, "struct DesktopPetListApiResponse", kResponseFields);
  if (auto ok = r.check(); !ok) return Error(ok.error());
  const Json* pets = r.field(0);
  if (!pets) return Error(missing_field("pets"));
  if (!pets->is_array()) return Error("invalid type for `pets`, expected a sequence");
  if (item_error) return Error(std::move(*item_error));
  return DesktopPetListApiResponse{std::move(items)};
}

}  // namespace

std::expected<DesktopPetListApiResponse, std::string> read_pet_list_response(std::string_view bytes) {
  return read_pet_list_document(bytes, net::kPetListAnswerMaxBytes);
}

std::expected<DesktopPetListApiResponse, std::string> read_pet_list_cache(std::string_view bytes) {
  return read_pet_list_document(bytes, kPetListCacheMaxBytes);
}

// The names must match kActionFields: the reader skips unknown members, so a misspelt optional one
// would silently read back as absent.
Json pet_list_action_json(const DesktopPetListAction& action) {
  Json out = Json::object();
  out["actionKey"] = action.action_key;
  out["rawVideoUrl"] = action.raw_video_url;
  out["playableZipUrl"] = optional_json(action.playable_zip_url);
  return out;
}

// Keeps the given order and any duplicates. No items give {"pets":[]}, which reads back as an
// empty list, not as an error.
std::string write_pet_list_document(const std::vector<DesktopPetListItem>& items) {
  // One item's tree at a time, appended to the text.
  std::string text = R"({"pets":[)";
  bool first = true;
  for (const auto& item : items) {
    Json out = Json::object();
    out["id"] = item.id;
    out["displayName"] = item.display_name;
    out["species"] = item.species;
    out["breed"] = optional_json(item.breed);
    out["sex"] = optional_json(item.sex);
    out["avatarUrl"] = optional_json(item.avatar_url);
    out["createdAtMs"] = item.created_at_ms;
    out["screenColor"] = item.screen_color;
    Json actions = Json::array();
    for (const auto& action : item.actions) actions.push_back(pet_list_action_json(action));
    out["actions"] = std::move(actions);
    out["poses"] = store::poses_json(item.poses);
    out["isPrivate"] = item.is_private;
    // The pack is not lost by being left out: mark_public_items sets it again from the tier when a
    // cache file is loaded.
    out["source"] = optional_json(item.source);
    if (!first) text += ',';
    first = false;
    // Lone invalid UTF-8 in a string is replaced rather than thrown on.
    text += out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
  text += "]}";
  return text;
}

}  // namespace quillow::library
