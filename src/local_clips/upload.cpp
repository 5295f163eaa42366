/*
 * Packs a clip folder into a temporary ZIP, uploads it, and records the resulting address in the
 * pet's row. upload_action_zip notes the account generation and token, builds the package, and
 * tries to remove it whatever the outcome. In between, run_action_zip_requests goes through
 * prepare, PUT, finalize and the database write, where the later steps need values returned by the
 * earlier ones. The account is compared again before the PUT, the finalize call and the write, so
 * a change stops the sequence there. spawn_action_zip_upload runs it all in the background, where
 * a failure ends as a debug line.
 */
#include <local_clips/upload.h>

#include <clip_files/file_util.h>
#include <clip_files/layout.h>
#include <clip_files/zip_writer.h>
#include <local_clips/lifecycle_hooks.h>
#include <local_clips/service.h>

#include <auth/auth_controller.h>
#include <core/native_log.h>
#include <core/text.h>
#include <net/http_client.h>
#include <store/pet_actions.h>
#include <store/pets.h>

#include <fmt/format.h>

namespace quillow::local_clips {

namespace {

using net::ServiceError;

// `type` serves the message alone. A record that is no object, such as a null `data`, gives the
// same error as a missing member.
Result<std::string> required_text(const Json& record, const char* key, const char* type) {
  auto it = record.find(key);
  if (!record.is_object() || it == record.end() || !it->is_string()) {
    return std::unexpected(fmt::format("invalid or missing field `{}` in struct {}", key, type));
  }
  return it->get<std::string>();
}

// Prepare, PUT, finalize and record, stopping when the account changes.
Result<> run_action_zip_requests(App& app, const ActionZipUpload& upload, const std::string& token,
                                 std::uint64_t generation, const std::filesystem::path& package) {
  auto controller = auth::auth_controller(app);
  auto account_unchanged = [&]() -> Result<> {
    if (controller->generation() != generation) return std::unexpected(std::string("account changed"));
    return {};
  };
  const auto url = net::service_api_url("/api/desktop/action-zip");
  Json prepare = Json::object();
  prepare["clipKey"] = upload.clip_key;
  prepare["petId"] = upload.pet_id;
  prepare["step"] = "prepare";
  // An absent task id is sent as an explicit null, so the member is in the body either way.
  prepare["taskId"] = upload.task_id ? Json(*upload.task_id) : Json(nullptr);
  auto prepared = post_json(url, token, prepare);
  if (!prepared) return std::unexpected(service_error_text(prepared.error()));
  auto upload_id = required_text(*prepared, "uploadId", "PrepareActionZipData");
  auto upload_url = required_text(*prepared, "uploadUrl", "PrepareActionZipData");
  auto content_type = required_text(*prepared, "contentType", "PrepareActionZipData");
  // The first missing field is named in the debug line; the caller gets the general text for an
  // invalid response.
  for (const auto* field : {&upload_id, &upload_url, &content_type}) {
    if (!*field) {
      pet_details_log("POST " + url + " → JSON envelope parse failed: " + field->error());
      return std::unexpected(service_error_text(ServiceError::invalid_response()));
    }
  }
  // Stops before the package is read, since the clip and the signed address would otherwise travel
  // unencrypted. The comparison is exact, so an upper-case scheme is refused too.
  if (!upload_url->starts_with("https://")) return std::unexpected(std::string("Upload URL must use HTTPS."));

  auto bytes = read_whole_file(package);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto same = account_unchanged(); !same) return same;
  // A blank type falls back to application/zip; any other is sent just as the service gave it,
  // untrimmed.
  const std::string type = trim(*content_type).empty() ? std::string("application/zip") : *content_type;
  // A package can be large: the media client's time-outs, not the account API's.
  auto client = net::client_for(net::HttpPurpose::media_download, *upload_url);
  // No bearer goes along: the signature in the address authorises the PUT, and the token is sent
  // to the account service only.
  auto sent = client->send("PUT", *upload_url, {{"Content-Type", type}}, std::move(*bytes), {});
  // The upload address carries its signature: debug lines show it without the query.
  if (!sent) {
    pet_details_log(fmt::format("PUT {} → network error: {}", redacted_url(*upload_url), sent.error().description));
    return std::unexpected(sent.error().description);
  }
  if (!sent->ok()) {
    pet_details_log(fmt::format("PUT {} → HTTP {}", redacted_url(*upload_url), sent->status));
    return std::unexpected(fmt::format("ZIP upload failed (HTTP {}).", sent->status));
  }

  if (auto same = account_unchanged(); !same) return same;
  // Starts from the prepare body, so clipKey, petId and taskId are the same in both calls; only
  // the step changes and the upload id is added.
  Json finalize = prepare;
  finalize["step"] = "finalize";
  finalize["uploadId"] = *upload_id;
  auto finalized = post_json(url, token, finalize);
  if (!finalized) return std::unexpected(service_error_text(finalized.error()));
  auto zip_url = required_text(*finalized, "playableZipUrl", "FinalizeActionZipData");
  if (!zip_url) {
    pet_details_log("POST " + url + " → JSON envelope parse failed: " + zip_url.error());
    return std::unexpected(service_error_text(ServiceError::invalid_response()));
  }

  // The service has finalized the ZIP by now, but after an account change its address is not
  // written to the local row.
  if (auto same = account_unchanged(); !same) return same;
  auto pet = store::PetId::parse(upload.pet_id);
  if (!pet) return std::unexpected(pet.error());
  auto recorded = store::database_state(app).with_connection([&](store::Connection& connection) {
    return store::set_pet_action_playable_zip_url(connection, *pet, upload.clip_key, *zip_url);
  });
  if (!recorded) return recorded;
  // Called after the write has succeeded, so the cached list is not told of a ZIP that the row
  // does not have.
  pet_library_hooks(app).playable_zip_uploaded(app, upload.pet_id, upload.clip_key, *zip_url);
  return {};
}

}  // namespace

// "a.zip?k=1" and "a.zip#k" both become "a.zip?…", which shows that something was cut; text with
// neither mark is returned whole.
std::string redacted_url(std::string_view url) {
  auto cut = url.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, cut)) + "?…";
}

Result<> upload_action_zip(App& app, const ActionZipUpload& upload) {
  auto controller = auth::auth_controller(app);
  // Taken before the token, so an account change between the two reads is caught by the later
  // comparisons.
  const auto generation = controller->generation();
  auto token = controller->read_bearer();
  if (!token) return std::unexpected(std::string("Not signed in."));
  const std::filesystem::path manifest(upload.manifest_path);
  // The path is expected as <pet>/<key>/manifest.json, and two steps up give the pet folder. A
  // bare "manifest.json" is refused here; "walk/manifest.json" passes but is refused by the next
  // check, as "walk" has no parent.
  if (!manifest.has_parent_path()) return std::unexpected(std::string("Invalid manifest path."));
  const auto clip_folder = manifest.parent_path();
  if (!clip_folder.has_parent_path()) return std::unexpected(std::string("Invalid clip directory."));
  const auto package = clip_files::new_upload_package_path(clip_folder.parent_path(), upload.clip_key);
  // The lambda gathers the failures of packing and of the requests into one result, so that
  // neither can return past the removal below.
  auto result = [&]() -> Result<> {
    auto packed = clip_files::build_action_zip(package, upload.clip_key, clip_folder);
    if (!packed) return std::unexpected(packed.error());
    return run_action_zip_requests(app, upload, *token, generation, package);
  }();
  std::error_code ec;
  // With the error code, a package that was never created or cannot be removed neither throws nor
  // changes the result.
  std::filesystem::remove(package, ec);
  return result;
}

void spawn_action_zip_upload(AppHandle app, ActionZipUpload upload) {
  // The task holds its own handle and request, because the caller goes on without waiting for it.
  app->runtime().spawn([app, upload = std::move(upload)] {
    if (auto done = upload_action_zip(*app, upload); !done) {
      debug_line("[quillow-action-zip]", fmt::format("upload skipped or failed pet={} action={}: {}", upload.pet_id,
                                                     upload.clip_key, done.error()));
    }
  });
}

}  // namespace quillow::local_clips
