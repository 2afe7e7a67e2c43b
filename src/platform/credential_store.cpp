#include "platform/credential_store.h"

#include <atomic>

namespace credentials {
namespace {

std::atomic<CredentialStore*> installed{nullptr};

}  // namespace

CredentialStore& current() {
  if (CredentialStore* store = installed.load()) return *store;
  static const std::unique_ptr<CredentialStore> system_store = make_system_store();
  return *system_store;
}

ScopedStore::ScopedStore(CredentialStore& store) : previous_(installed.exchange(&store)) {}

ScopedStore::~ScopedStore() { installed.store(previous_); }

}  // namespace credentials
