// Where the sign-in token lives: the system's credential store, never the database.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/overridable.h"

namespace credentials {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored token; none when the store holds no entry; an error when it cannot be read.
  virtual errors::Result<std::optional<std::string>> read_token() = 0;
  // Replaces the entry; "" is stored as the empty text.
  virtual errors::Result<void> write_token(std::string_view token) = 0;
};

// The store of this platform, keyed by the data directory so two data
// directories (two users, or tests) never share a token.
std::unique_ptr<CredentialStore> make_system_store();

// The store the program uses: the system's, unless a test installed another.
CredentialStore& current();

class ScopedStore : overridable::Scoped<CredentialStore*> {
 public:
  explicit ScopedStore(CredentialStore& store);
};

}  // namespace credentials
