/*
 * Stores, reads and deletes passwords through libsecret functions that are looked up at run time.
 * The command bodies at the end read their arguments and call keychain_set, keychain_get or
 * keychain_delete. Each of those rejects an empty account, gets the function table from secret(),
 * then makes one synchronous libsecret call with the same schema and the same service and account
 * attributes. A GError goes to fail(), which owns it and throws; an absent entry is reported by
 * not_found() instead.
 */
#include "commands/keychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <stdexcept>

#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/error.h"
#include "commands/reply.h"
#include "support/shared_library.h"
#include "support/utf8.h"

namespace qx::commands {
namespace {

constexpr const char* kService = "Quarnetix";

// libsecret's calls, from the library opened at the first keychain command: linked, it and GIO would be
// loaded at every start of every program (twelve libraries, a fifth of the symbols bound before main).
struct Secret {
  // Must stay the first member: members are initialised in declaration order, and each pointer
  // below is looked up in this library. It is also destroyed last.
  SharedLibrary library{"libsecret-1.so.0"};
// The libsecret header supplies only the type here. decltype does not evaluate its operand, so no
// link-time reference to the symbol arises, and #name gives the text to look up.
#define QX_SECRET_CALL(name) decltype(&::name) name = library.function<decltype(::name)>(#name)
  QX_SECRET_CALL(secret_value_new);
  QX_SECRET_CALL(secret_value_get);
  QX_SECRET_CALL(secret_value_unref);
  QX_SECRET_CALL(secret_password_store_binary_sync);
  QX_SECRET_CALL(secret_password_lookup_binary_sync);
  QX_SECRET_CALL(secret_password_clear_sync);
  QX_SECRET_CALL(secret_error_get_quark);
  QX_SECRET_CALL(g_dbus_error_quark);
  QX_SECRET_CALL(g_io_error_quark);
#undef QX_SECRET_CALL
};

// Opened once; a library that failed to open is tried again by the next call, which fails the same way.
const Secret& secret() {
  try {
    // Initialised inside the try so that a failed open is caught below. A static whose
    // initialisation throws stays uninitialised, which is what lets a later call try again.
    static const Secret calls;
    return calls;
  } catch (const std::runtime_error& e) {
    throw CommandError::failed(std::string("Couldn't access platform secure storage: ") + e.what());
  }
}

const SecretSchema* schema() {
  // Static because libsecret receives its address. With DONT_MATCH_NAME, items are matched by
  // their attributes and not by the schema name; the null name ends the attribute list.
  static const SecretSchema s = {"app.quarnetix.desktop.Password",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0};
  return &s;
}

// Runs before secret() in each operation, so an empty account gets this error even where the
// library cannot be opened.
void check_account(const std::string& account) {
  if (account.empty()) throw CommandError::failed("Attribute user is invalid: cannot be empty");
}

CommandError not_found() {
  return CommandError::failed("No matching entry found in secure storage");
}

// A service that is missing, locked or unreachable is an access failure; anything else a storage failure.
[[noreturn]] void fail(GError* error) {
  // Takes ownership first, so the GError is freed as the throw unwinds. The message is copied into
  // a string before that happens.
  std::unique_ptr<GError, decltype(&g_error_free)> owned(error, &g_error_free);
  const std::string message = error->message ? error->message : "error code " + std::to_string(error->code);
  const Secret& calls = secret();
  // The libsecret domain alone does not make an access failure: a locked item does, while another
  // code of that domain, such as SECRET_ERROR_PROTOCOL, gets the storage failure prefix.
  const bool access =
      error->domain == calls.g_dbus_error_quark() || error->domain == calls.g_io_error_quark() ||
      (error->domain == calls.secret_error_get_quark() && error->code == SECRET_ERROR_IS_LOCKED);
  throw CommandError::failed(
      (access ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") + message);
}

}  // namespace

void keychain_set(const std::string& account, const std::string& password) {
  check_account(account);
  const Secret& calls = secret();
  // The size is passed explicitly, so a password containing a zero byte is stored whole. The
  // deleter must be the pointer from the table.
  std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
      calls.secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"),
      calls.secret_value_unref);
  // For display only: account "db1" gives "Quarnetix: db1". Lookup and delete go by the
  // attributes, not by this label.
  const std::string label = std::string(kService) + ": " + account;
  GError* error = nullptr;
  // Storing under the same attributes replaces the item's secret.
  if (!calls.secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               value.get(), nullptr, &error, "service", kService, "account",
                                               account.c_str(), nullptr))
    fail(error);
}

std::string keychain_get(const std::string& account) {
  check_account(account);
  const Secret& calls = secret();
  GError* error = nullptr;
  SecretValue* found = calls.secret_password_lookup_binary_sync(
      schema(), nullptr, &error, "service", kService, "account", account.c_str(), nullptr);
  // A null result means either a failure or no match, so the error has to be tested first.
  if (error) fail(error);
  if (!found) throw not_found();
  std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(found, calls.secret_value_unref);
  gsize length = 0;
  const gchar* data = calls.secret_value_get(value.get(), &length);
  // Copies by length, which keeps embedded zero bytes; null data becomes an empty string.
  std::string password(data ? data : "", data ? length : 0);
  // The binary lookup puts no encoding rule on the bytes, and get_password turns them into JSON
  // text.
  if (!is_valid_utf8(password)) throw CommandError::failed("Password cannot be UTF-8 encoded");
  return password;
}

void keychain_delete(const std::string& account) {
  check_account(account);
  const Secret& calls = secret();
  GError* error = nullptr;
  const gboolean removed = calls.secret_password_clear_sync(schema(), nullptr, &error, "service", kService,
                                                            "account", account.c_str(), nullptr);
  // FALSE likewise covers both a failure and nothing removed; only the error tells them apart.
  if (error) fail(error);
  if (!removed) throw not_found();
}

// Separate locals fix the reading order, user then password, and both are read before anything is
// stored.
Reply set_password(Context&, const Call& call) {
  Args args(call);
  auto user = args.text("user");
  auto password = args.text("password");
  keychain_set(user, password);
  return json_null();
}

Reply get_password(Context&, const Call& call) {
  return json_text(keychain_get(Args(call).text("user")));
}

Reply delete_password(Context&, const Call& call) {
  keychain_delete(Args(call).text("user"));
  return json_null();
}

}  // namespace qx::commands
