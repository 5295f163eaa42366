/*
 * Checks the page's JSON and writes it to the database. Single settings go through
 * `save_preferences`, which finds each key's column in the field table and updates the row inside
 * one transaction. Tasks and reminder rules take two calls: a parse into typed values that touches
 * no table, then a replacement of all their rows. `patch_preferences` ties a settings save to its
 * effects, in the order save, reload, start at login, hooks, window event.
 */
#include <store/preferences_write.h>

#include <store/sqlite.h>

#include <platform/autostart.h>
#include <store/pet_id.h>

#include <fmt/format.h>

#include <limits>

namespace quillow::store {

namespace {

// A pet id in any UUID text form is stored canonical, as `select_pet`
// stores it; other text as given.
Json canonical_active_pet_id(const Json& value) {
  // A value that is not a string passes through unchanged, so that `bind_value` rejects it with
  // the usual message.
  if (!value.is_string()) return value;
  auto id = PetId::parse(value.get_ref<const std::string&>());
  return id ? Json(id->str()) : value;
}

std::string unsupported(std::string_view key) { return fmt::format("Unsupported preference field: {}", key); }

// Binds the patch value for `field` to ?1, or says why it cannot be stored.
Result<> bind_value(SQLite::Statement& update, const StoredField& field, const Json& value) {
  // The type of the member, not of the JSON value, decides what is accepted, so a setting keeps
  // one storage type in its column.
  return std::visit(
      [&](auto member) -> Result<> {
        using T = std::remove_reference_t<decltype(Preferences{}.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (!value.is_string()) return std::unexpected(unsupported(field.key));
          update.bind(1, value.get<std::string>());
        } else if constexpr (std::is_same_v<T, double>) {
          if (!value.is_number()) return std::unexpected(unsupported(field.key));
          // Whole numbers are accepted here too: 120 is stored as 120.0.
          update.bind(1, value.get<double>());
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          if (!value.is_number()) return std::unexpected(unsupported(field.key));
          // 300.0 is refused although it is whole. `sleep_after_seconds` is the only 32-bit field
          // in the table, which is why the message can speak of a sleep duration.
          if (value.is_number_float()) return std::unexpected(std::string("Invalid sleep duration"));
          // nlohmann keeps large positive integers as unsigned; without this check
          // 9223372036854775808 would turn negative in the signed read below.
          if (value.is_number_unsigned() &&
              value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(std::string("Invalid sleep duration"));
          }
          // Values outside 32 bits are stored as given and clamped on load: -5 reads back as 0,
          // 5000000000 as 4294967295.
          update.bind(1, value.get<std::int64_t>());
        } else {
          if (!value.is_boolean()) return std::unexpected(unsupported(field.key));
          bind_bool(update, 1, value.get<bool>());
        }
        return {};
      },
      field.member);
}

std::string_view json_kind(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  // Floats must be tested before `is_number`, which is true for them as well.
  if (v.is_number_float()) return "floating point";
  if (v.is_number()) return "integer";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

// Reads the members of one list element by key; `required` keys must be
// present, the others take their empty value.
class ElementReader {
 public:
  // Keeps a reference to the element, so the reader must not outlive the list it came from. The
  // index serves only the error texts.
  ElementReader(const Json& element, std::size_t index, bool required)
      : element_(element), index_(index), required_(required) {}

  Result<> text(std::string_view key, std::string& out) const {
    return read(
        key, "a string", [](const Json& v) { return v.is_string(); },
        [&](const Json& v) { out = v.get<std::string>(); });
  }
  Result<> boolean(std::string_view key, bool& out) const {
    return read(
        key, "a boolean", [](const Json& v) { return v.is_boolean(); }, [&](const Json& v) { out = v.get<bool>(); });
  }
  template <class T>
  Result<> integer(std::string_view key, T& out) const {
    // Signed and unsigned integers of nlohmann, never a float such as 300.0.
    auto fits = [](const Json& v) {
      // Unsigned values go first because `is_number_integer` is true for them too, and reading one
      // above the signed 64-bit maximum as signed would wrap.
      if (v.is_number_unsigned())
        return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // For a 32-bit target the minimum is 0, so -1 fails here. The upper bound is compared as
        // unsigned only once `i` is known not to be negative, since a negative number cast to
        // unsigned would look huge.
        return i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
               (i < 0 || static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
      }
      return false;
    };
    // The signedness of T chooses the wording: `dueAtMs` reports "an i64", `minutes` "a u32".
    return read(key, std::is_signed_v<T> ? "an i64" : "a u32", fits, [&](const Json& v) { out = v.get<T>(); });
  }

 private:
  template <class Check, class Store>
  Result<> read(std::string_view key, std::string_view expected, Check check, Store store) const {
    // `parse_list` has already made sure that the element is an object.
    auto it = element_.find(key);
    if (it == element_.end()) {
      // An absent optional key leaves `out` untouched, so the struct's default stands. A key
      // present with null is not absent: it goes on to the type check and fails.
      if (required_) return std::unexpected(fmt::format("element {}: missing field `{}`", index_, key));
      return {};
    }
    if (!check(*it)) {
      return std::unexpected(
          fmt::format("element {}: invalid {} for `{}`, expected {}", index_, json_kind(*it), key, expected));
    }
    store(*it);
    return {};
  }

  const Json& element_;
  std::size_t index_;
  bool required_;
};

// Stops at the first bad element and returns only its error, so a caller gets the whole list or
// none of it. Positions in the messages count from 0.
template <class T, class ReadOne>
Result<std::vector<T>> parse_list(const Json& list, bool required, ReadOne read_one) {
  if (!list.is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", json_kind(list)));
  std::vector<T> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) {
      return std::unexpected(fmt::format("element {}: invalid type: {}, expected a map", i, json_kind(list[i])));
    }
    ElementReader reader(list[i], i, required);
    T item;
    if (auto read = read_one(reader, item); !read) return std::unexpected(read.error());
    out.push_back(std::move(item));
  }
  return out;
}

// Chains the member reads of one element, stopping at the first failure.
template <class... Reads>
Result<> all_of(Reads&&... reads) {
  Result<> result;
  ((result = result ? reads() : result), ...);
  return result;
}

}  // namespace

Result<> save_preferences(Database& database, const Json& patch) {
  if (!patch.is_object()) return std::unexpected(std::string("preferences patch must be an object"));
  return database.with_connection([&](Connection& connection) {
    return transaction(connection, [&]() -> Result<> {
      // Returning an error from this loop abandons the keys already updated in the same
      // transaction. An empty patch writes nothing and succeeds.
      for (const auto& [key, value] : patch.items()) {
        const StoredField* field = find_stored_field(key);
        if (!field) return std::unexpected(unsupported(key));
        // A column name cannot be a bound parameter, so it is put into the text. It comes from the
        // field table, never from the patch key itself.
        SQLite::Statement update(
            connection,
            fmt::format("UPDATE preferences SET {} = ?1, updated_at_ms = ?2 WHERE singleton = 1", field->column));
        // Both outcomes yield a temporary, whose life the const reference extends to the end of
        // this iteration.
        const Json& stored = key == "activePetId" ? canonical_active_pet_id(value) : value;
        if (auto bound = bind_value(update, *field, stored); !bound) return bound;
        update.bind(2, static_cast<std::int64_t>(now_ms()));
        // The one row always exists; a write that lands nowhere is a failure.
        if (update.exec() == 0) return std::unexpected(std::string(kPreferencesRowMissing));
      }
      return {};
    });
  });
}

// Missing keys are allowed: an element with only an `id` becomes a task with empty texts, times of
// 0 and both flags false. Keys not named here are ignored.
Result<std::vector<PetTask>> parse_tasks(const Json& tasks) {
  return parse_list<PetTask>(tasks, false, [](const ElementReader& r, PetTask& t) {
    return all_of([&] { return r.text("id", t.id); }, [&] { return r.text("title", t.title); },
                  [&] { return r.text("note", t.note); }, [&] { return r.integer("dueAtMs", t.due_at_ms); },
                  [&] { return r.boolean("enabled", t.enabled); }, [&] { return r.boolean("done", t.done); },
                  [&] { return r.integer("createdAtMs", t.created_at_ms); });
  });
}

// All four keys must be present, unlike in a task.
Result<std::vector<WarmReminderRule>> parse_reminder_rules(const Json& rules) {
  return parse_list<WarmReminderRule>(rules, true, [](const ElementReader& r, WarmReminderRule& rule) {
    return all_of([&] { return r.text("id", rule.id); }, [&] { return r.boolean("enabled", rule.enabled); },
                  [&] { return r.integer("minutes", rule.minutes); }, [&] { return r.text("message", rule.message); });
  });
}

namespace {

// Deletes every row, then inserts the list in order, its position as
// `sort_order`, all in one transaction.
template <class T, class Bind>
Result<> replace_rows(Database& database, const char* delete_sql, const char* insert_sql, const std::vector<T>& rows,
                      Bind bind) {
  return database.with_connection([&](Connection& connection) {
    return transaction(connection, [&]() -> Result<> {
      // The delete shares the transaction with the inserts, so the emptied table is not committed
      // on its own if an insert fails. An empty list just clears the table.
      connection.exec(delete_sql);
      SQLite::Statement insert(connection, insert_sql);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset. Old
        // bindings survive the reset, so `bind` must set every parameter for each row.
        insert.reset();
        bind(insert, rows[i], static_cast<std::int64_t>(i));
        insert.exec();
      }
      return {};
    });
  });
}

}  // namespace

Result<> replace_tasks(Database& database, const std::vector<PetTask>& tasks) {
  return replace_rows(database, "DELETE FROM tasks",
                      "INSERT INTO tasks (id, title, note, due_at_ms, enabled, done, created_at_ms, sort_order) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      tasks, [](SQLite::Statement& insert, const PetTask& task, std::int64_t position) {
                        insert.bind(1, task.id);
                        insert.bind(2, task.title);
                        insert.bind(3, task.note);
                        insert.bind(4, static_cast<std::int64_t>(task.due_at_ms));
                        bind_bool(insert, 5, task.enabled);
                        bind_bool(insert, 6, task.done);
                        insert.bind(7, static_cast<std::int64_t>(task.created_at_ms));
                        // `load_preferences` sorts by this position, so the page gets its list
                        // back in the order it sent.
                        insert.bind(8, position);
                      });
}

Result<> replace_reminder_rules(Database& database, const std::vector<WarmReminderRule>& rules) {
  return replace_rows(
      database, "DELETE FROM reminder_rules",
      "INSERT INTO reminder_rules (id, enabled, minutes, message, sort_order) VALUES (?1, ?2, ?3, ?4, ?5)", rules,
      [](SQLite::Statement& insert, const WarmReminderRule& rule, std::int64_t position) {
        insert.bind(1, rule.id);
        bind_bool(insert, 2, rule.enabled);
        insert.bind(3, static_cast<std::int64_t>(rule.minutes));
        insert.bind(4, rule.message);
        insert.bind(5, position);
      });
}

Result<> apply_launch_at_login(const App&, bool enabled) { return platform::set_start_at_login(enabled); }

Result<> patch_preferences(App& app, const Json& patch, const std::function<void(App&)>& locale_saved,
                           const std::function<void(App&, const Preferences&)>& reloaded_hook) {
  const bool holds_locale = patch.is_object() && patch.contains("locale");
  auto& database = database_state(app);
  // A failed save ends here: no hook runs and no event is sent, since nothing has changed.
  if (auto saved = save_preferences(database, patch); !saved) return saved;

  Result<> outcome;
  if (auto reloaded = load_preferences(database); !reloaded) {
    outcome = std::unexpected(reloaded.error());
  } else {
    // Uses the reloaded record, so the login entry is applied again even when the patch did not
    // mention it. A failure is kept in `outcome` and does not hold back the hook or the event.
    outcome = apply_launch_at_login(app, reloaded->launch_at_login);
    if (reloaded_hook) reloaded_hook(app, *reloaded);
  }
  // Depends only on the committed patch, so it runs even when the reload failed.
  if (holds_locale && locale_saved) locale_saved(app);
  app.windows().emit_all(kPrefsUpdated, nullptr);
  // An error here can mean that the patch is stored but a later step failed.
  return outcome;
}

}  // namespace quillow::store
