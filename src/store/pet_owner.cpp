/*
 * Decides whether a pet is for the current user by comparing the owner stored in its configuration
 * with the signed-in user id, and turns a "no" into the refusal that a missing pet gets.
 */
#include <store/pet_owner.h>

#include <store/pets.h>

namespace quillow::store {

const SignedInAccount& signed_in_account(const App& app) { return app.state().get<SignedInAccount>(); }

Result<bool> shown_to_signed_in_account(const App& app, Database& database, std::string_view id) {
  auto config = database.with_connection([&](Connection& connection) { return read_pet_config(connection, id); });
  if (!config) return std::unexpected(config.error());
  auto owner = read_pet_owner(*config);
  if (!owner) return true;
  // Asked after the database lock is released: the account takes locks of its own.
  auto user = signed_in_account(app).user_id(app);
  // For owner "a", user "a" or no user gives true and user "b" gives false.
  return !user || *user == *owner;
}

Result<> require_pet_of_signed_in_account(const App& app, Database& database, std::string_view id) {
  // Existence is checked first because the owner check reads a missing row as shown.
  if (auto adopted = require_adopted_pet(database, id); !adopted) return adopted;
  auto pet = PetId::parse(id);
  if (!pet) return std::unexpected(std::string(kNotAdopted));
  auto shown = shown_to_signed_in_account(app, database, pet->str());
  if (!shown) return std::unexpected(shown.error());
  if (!*shown) return std::unexpected(std::string(kNotAdopted));
  return {};
}

}  // namespace quillow::store
