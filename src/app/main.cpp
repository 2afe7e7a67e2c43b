// Start-up until the desktop shell exists: opens the data directory and the
// database and says where they are.
#include <fmt/format.h>

#include "core/paths.h"
#include "store/db.h"

int main() {
  auto database = db::init_database();
  auto data_dir = paths::data_dir();
  fmt::print("Tarnwick data directory: {}\n", data_dir->string());
  fmt::print("Database: {}\n", (*data_dir / db::kDatabaseFile).string());
  return 0;
}
