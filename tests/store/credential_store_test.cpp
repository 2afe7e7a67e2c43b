// The real Secret Service store, in the private keyring that scripts/test starts.
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "store/db.h"
#include "store/settings.h"
#include "support/temp_home.h"

namespace {

// Checks a real credential store through three round trips: replacing a token, keeping entries
// apart by data directory, and signing in through the settings layer. Each test first creates a
// TempHome, since the entry in use depends on the current data directory. Without a D-Bus session,
// SetUp skips the test body.
class SecretServiceStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no D-Bus session: run the tests through scripts/test";
    }
  }
  std::unique_ptr<credentials::CredentialStore> store = credentials::make_system_store();
};

TEST_F(SecretServiceStoreTest, StoresReplacesAndKeepsTheEmptyToken) {
  test_support::TempHome home;
  auto nothing = store->read_token();
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_EQ(*nothing, std::nullopt);

  // The empty token comes last: it must read back as a present, empty string, not as the nullopt
  // of a missing entry.
  for (std::string token : {"first-token", "second-token", ""}) {
    auto written = store->write_token(token);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*store->read_token(), std::optional<std::string>(token));
  }
}

TEST_F(SecretServiceStoreTest, EachDataDirectoryHasItsOwnEntry) {
  test_support::TempHome first;
  ASSERT_TRUE(store->write_token("token-of-first"));
  {
    // The same store object now finds no entry, so the directory is looked up per call, not fixed
    // at construction.
    test_support::TempHome second;
    EXPECT_EQ(*store->read_token(), std::nullopt);
  }
  EXPECT_EQ(*store->read_token(), "token-of-first");
}

TEST_F(SecretServiceStoreTest, SignInThroughSettingsLeavesNoTokenInTheDatabase) {
  test_support::TempHome home;
  auto database = std::move(*db::open_database(home.data_dir()));
  ASSERT_TRUE(settings::set_setting(*database, "auth_token", "bearer-123"));
  EXPECT_EQ(settings::read_setting("auth_token"), "bearer-123");
  auto connection = database->lock();
  // Reads the settings table directly, where the token must have no row.
  EXPECT_EQ(db::read_setting_on(**connection, "auth_token"), std::nullopt);
}

}  // namespace
