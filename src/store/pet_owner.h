#pragma once

#include <core/app.h>
#include <store/database.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::store {

// Who is signed in, as the account knows it: the user id, none while nobody
// is (signed out, signing in, offline before the session is verified).
// Setup registers it; a lookup before that stops the program.
struct SignedInAccount {
  std::function<std::optional<std::string>(const App&)> user_id;
};

const SignedInAccount& signed_in_account(const App& app);

// Whether the pet is for whoever uses the program now. A pet with an owner
// (an adopted private pet) is while its owner or nobody is signed in; every
// other pet always is. A missing row reads as shown. Takes the database lock.
Result<bool> shown_to_signed_in_account(const App& app, Database& database, std::string_view id);

// `require_adopted_pet`, and another account's private pet is refused with
// the same `kNotAdopted`: to that account it is no pet of its own.
Result<> require_pet_of_signed_in_account(const App& app, Database& database, std::string_view id);

}  // namespace quillow::store
