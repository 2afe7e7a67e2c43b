#include "app_config/version.h"

namespace app_config {
namespace {

// Volatile: the compiler must read the bytes that are in the file at run
// time, not the ones it was built with.
[[gnu::used, gnu::section(".tarnwick_version")]] const volatile char version_slot[kVersionSlotSize] =
    TARNWICK_VERSION;
static_assert(sizeof(TARNWICK_VERSION) < kVersionSlotSize, "the version text must leave room for a NUL");

}  // namespace

std::string program_version() {
  std::string version;
  for (std::size_t i = 0; i < kVersionSlotSize && version_slot[i] != '\0'; ++i) version += version_slot[i];
  return version;
}

}  // namespace app_config
