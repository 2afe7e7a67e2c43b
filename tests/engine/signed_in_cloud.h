// The setting of the tests that reach the cloud service: a signed-in user
// (token "tok-123") whose api_base_url points at a fake service, waits short
// enough for tests, and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "core/log.h"
#include "engine/cloud/cloud.h"
#include "store/db.h"
#include "store/settings.h"
#include "support/fake_cloud.h"
#include "support/fake_credential_store.h"
#include "support/temp_home.h"

// Each test starts with a fresh fixture whose members are all built before the constructor body
// runs, so the database and the fake service exist when the service's address is written to the
// settings. Tests then change settings through the same helper and check the captured log by whole
// line or by pattern.
class SignedInCloudTest : public testing::Test {
 protected:
  SignedInCloudTest() {
    fake_store.store.token = "tok-123";
    set("api_base_url", cloud.base_url());
  }

  // ASSERT_TRUE returns only from this helper: a failed write marks the test as failed, but its
  // caller runs on.
  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(settings::set_setting(*database, key, value));
  }

  bool logged(std::string_view line) const { return std::ranges::find(log, line) != log.end(); }

  // The pattern may match anywhere in a line, unlike logged(), which wants the whole line; matches
  // keep their logged order.
  std::vector<std::string> log_matching(const std::string& pattern) const {
    std::vector<std::string> found;
    std::copy_if(log.begin(), log.end(), std::back_inserter(found),
                 [&](const std::string& line) { return std::regex_search(line, std::regex(pattern)); });
    return found;
  }

  test_support::TempHome home;
  test_support::ScopedFakeStore fake_store;
  // Declared after home, whose directory it opens, so it is also destroyed first.
  std::unique_ptr<db::Database> database = std::move(*db::open_database(home.data_dir()));
  test_support::FakeCloud cloud;
  cloud::ScopedTiming timing{{.dictate_timeout = std::chrono::seconds(5),
                              .polish_timeout = std::chrono::seconds(5),
                              .prompt_polish_timeout = std::chrono::seconds(5),
                              .validate_timeout = std::chrono::seconds(5),
                              .retry_pause = std::chrono::milliseconds(100)}};
  std::vector<std::string> log;
  // Declared after log: the sink is destroyed first and its callback never appends to a dead
  // vector.
  logging::ScopedSink sink{[this](std::string_view line) { log.emplace_back(line); }};
};
