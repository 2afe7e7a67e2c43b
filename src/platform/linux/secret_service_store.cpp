// The credential store on Linux: the freedesktop Secret Service through libsecret.
#include <libsecret/secret.h>

#include <string>

#include "core/paths.h"
#include "core/unicode_text.h"
#include "platform/credential_store.h"

namespace credentials {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = [] {
    // The zeroed rest of the schema leaves a null name after data_dir, which ends the attribute
    // list.
    SecretSchema s{};
    s.name = "com.tarnwick.desktop.AuthToken";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"data_dir", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Takes ownership of `error` and frees it once its message is copied, so callers must not touch it
// afterwards. A null one gives "unknown error".
errors::AppError take_error(GError* error, std::string_view what) {
  // The message may be another program's: the Secret Service answers over the session bus.
  std::string text = std::string(what) + ": " +
                     (error && error->message ? unicode::excerpt(error->message) : "unknown error");
  if (error) g_error_free(error);
  return errors::AppError(std::move(text));
}

class SecretServiceStore final : public CredentialStore {
 public:
  errors::Result<std::optional<std::string>> read_token() override {
    auto dir = paths::data_dir();
    // Without a data directory there is no key to look up, which counts as no token here, while
    // write_token fails.
    if (!dir) return std::optional<std::string>();
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "data_dir",
                                                dir->c_str(), nullptr);
    // A null secret comes back both on failure and for a missing entry; only `error` tells them
    // apart, so it is checked first.
    if (error) return errors::fail(take_error(error, "could not read the credential store"));
    if (!secret) return std::optional<std::string>();
    std::string token(secret);
    secret_password_free(secret);
    return token;
  }

  errors::Result<void> write_token(std::string_view token) override {
    auto dir = paths::data_dir();
    if (!dir) return errors::fail("could not write the credential store: no home directory");
    // The store takes a C string, which ends at the first NUL: "ab\0cd" would be kept as "ab" and
    // read back shortened.
    if (token.find('\0') != std::string_view::npos) {
      return errors::fail("could not write the credential store: the token holds a NUL character");
    }
    // A string_view need not end in a NUL; this copy does.
    std::string text(token);
    GError* error = nullptr;
    // An entry with the same data_dir is replaced; the last nullptr ends the attribute list.
    gboolean stored = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT,
                                                 "Tarnwick sign-in token", text.c_str(), nullptr,
                                                 &error, "data_dir", dir->c_str(), nullptr);
    if (error || !stored) return errors::fail(take_error(error, "could not write the credential store"));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace credentials
