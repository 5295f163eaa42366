#include "library_harness.h"

#include <library/catalog_action.h>
#include <library/catalog_commands.h>
#include <library/adoption.h>
#include <library/pet_avatar.h>
#include <library/private_playable_refresh.h>
#include <library/pet_list_cache.h>

#include <app_updater/app_updater.h>
#include <auth/auth_controller.h>
#include <store/migrations.h>
#include <store/pet_owner.h>

#include <gtest/gtest.h>

namespace quillow::testing {

LibraryHarness::LibraryHarness() {
  t.env.set("QUILLOW_DOWNLOAD_HOST", standin.https_base());
  t.env.set("QUILLOW_PUBLIC_CDN_HOSTS", std::nullopt);
  auto db = store::init_database(*t.app);
  // An ASSERT macro cannot be used in a constructor, so a failed open is recorded here and
  // construction goes on without a managed database.
  EXPECT_TRUE(db) << (db ? "" : db.error());
  if (db) t.app->state().manage(*db);
  t.app->state().manage(std::make_shared<library::CatalogActionsCache>());
  t.app->state().manage(std::make_shared<app_updater::AppUpdater>("2.4.6", t.app->update_gate()));
  library::register_pet_list_caches(*t.app);
  library::register_avatar_steps(*t.app);
  library::register_adoption_hooks(*t.app, {});
  library::register_playable_refresh_hooks(*t.app, {});
  auth->set_hooks({.clear_private_pet_list = library::clear_private_pet_list});
  t.app->state().manage(
      std::make_shared<store::SignedInAccount>(store::SignedInAccount{.user_id = auth::signed_in_user_id}));
  library::register_commands(router, {});
}

// The steps stop in this body because the base class is destroyed only after it.
LibraryHarness::~LibraryHarness() { library::stop_pet_avatar_steps(*t.app); }

store::Database& LibraryHarness::database() const { return store::database_state(*t.app); }

void LibraryHarness::sign_in_ada() {
  auth->replace_bearer("tok-ada");
  auth::set_account_state_gated(*t.app, *auth,
                                auth::AccountState::signed_in({"user-ada", "Ada Quill", "ada@example.test", {}, {}}));
}

std::string LibraryHarness::error_text(const CommandResult& result) const {
  if (result) return "(no error)";
  return result.error().is_string() ? result.error().get<std::string>() : result.error().dump();
}

std::string LibraryHarness::column(const std::string& sql, const std::string& id) const {
  // The id is the one bound parameter, so the SQL must use ?1. A missing row and a database error
  // also come back as text, which a failed comparison then prints.
  auto value = database().with_connection([&](store::Connection& c) -> Result<std::string> {
    SQLite::Statement q(c, sql);
    q.bind(1, id);
    if (!q.executeStep()) return std::string("(no row)");
    if (q.getColumn(0).isNull()) return std::string("NULL");
    return q.getColumn(0).getString();
  });
  return value ? *value : value.error();
}

}  // namespace quillow::testing
