#include "platform/credential_store.h"

namespace credentials {
namespace {

overridable::Value<CredentialStore*> installed{nullptr};

}  // namespace

CredentialStore& current() {
  if (CredentialStore* store = installed.get()) return *store;
  // Never destroyed: a worker may still read the token while the program ends.
  static CredentialStore* const system_store = make_system_store().release();
  return *system_store;
}

ScopedStore::ScopedStore(CredentialStore& store) : Scoped(installed, &store) {}

}  // namespace credentials
