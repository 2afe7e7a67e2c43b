// The pages of the two windows, built into the program: the asset table that
// tools/asset_table_gen generates from the page build (web/CMakeLists.txt).
#pragma once

#include "shell/asset_table.h"

namespace app {

shell::AssetTable web_assets();

}  // namespace app
