/*
 * Keeps the token in memory; the refusal flags are checked first, so a refused write changes
 * neither the token nor the count of writes.
 */
#include "support/fake_credential_store.h"

namespace test_support {

errors::Result<std::optional<std::string>> FakeCredentialStore::read_token() {
  if (refuse_reads) return errors::fail("credential store locked");
  return token;
}

errors::Result<void> FakeCredentialStore::write_token(std::string_view value) {
  if (refuse_writes) return errors::fail("credential store refused the write");
  ++writes;
  token = std::string(value);
  return {};
}

}  // namespace test_support
