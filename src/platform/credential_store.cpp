#include "platform/credential_store.h"

namespace credentials {
namespace {

overridable::Value<CredentialStore*> installed{nullptr};

}  // namespace

CredentialStore& current() {
  if (CredentialStore* store = installed.get()) return *store;
  static const std::unique_ptr<CredentialStore> system_store = make_system_store();
  return *system_store;
}

ScopedStore::ScopedStore(CredentialStore& store) : Scoped(installed, &store) {}

}  // namespace credentials
