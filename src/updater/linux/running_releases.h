// Which release directories of an installation running programs use: the
// program file of every process of this user (/proc/<pid>/exe) that lies in
// one. A release some Tarnwick runs from is never removed or replaced.
#pragma once

#include <set>
#include <string>

#include "updater/linux/installation.h"

namespace updater {

// The names under versions/ from which a process of this user runs its
// program, also when that program's file is gone already.
std::set<std::string> releases_in_use(const Installation& installation);

}  // namespace updater
