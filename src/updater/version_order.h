// Which of two semantic versions is the newer one (semver.org 2.0.0
// precedence): numbers compare as numbers ("1.0.3" is older than "1.0.21"),
// a pre-release is older than its release, build metadata does not count.
#pragma once

#include <compare>

#include "app_config/semver.h"

namespace updater {

std::strong_ordering compare_versions(const app_config::SemanticVersion& a,
                                      const app_config::SemanticVersion& b);

}  // namespace updater
