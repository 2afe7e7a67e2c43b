// An in-memory credential store that can be told to refuse reads or writes.
#pragma once

#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace test_support {

class FakeCredentialStore final : public credentials::CredentialStore {
 public:
  errors::Result<std::optional<std::string>> read_token() override;
  errors::Result<void> write_token(std::string_view token) override;

  std::optional<std::string> token;
  bool refuse_reads = false;
  bool refuse_writes = false;
  int writes = 0;
};

// Installs a fake store for the life of this object.
class ScopedFakeStore {
 public:
  ScopedFakeStore() : scope_(store) {}
  FakeCredentialStore store;

 private:
  credentials::ScopedStore scope_;
};

}  // namespace test_support
