/*
 * Tests calls that end the running program, so each test runs itself again by name in a child
 * process. The branch under in_child_test() makes the call; the parent then checks the child's
 * exit status and the file whose path it passed in TARNWICK_TEST_FILE.
 */
#include "platform/process_control.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/child_test.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace {

TEST(ProcessControlTest, ExitNowEndsWithTheStatusAndFlushedOutput) {
  if (test_support::in_child_test()) {
    std::FILE* out = std::fopen(std::getenv("TARNWICK_TEST_FILE"), "w");
    std::fputs("buffered, not yet written", out);
    // The stream is neither closed nor flushed, so the text reaches the file only if exit_now
    // flushes it.
    process_control::exit_now(3);
  }
  auto file = test_support::make_temp_dir() / "out";
  EXPECT_EQ(test_support::run_test_in_child("ProcessControlTest.ExitNowEndsWithTheStatusAndFlushedOutput",
                                            {{"TARNWICK_TEST_FILE", file.string()}}),
            3);
  EXPECT_EQ(test_support::read_file(file), "buffered, not yet written");
  std::filesystem::remove_all(file.parent_path());
}

TEST(ProcessControlTest, RestartStartsTheProgramAgainWithTheArgumentsGiven) {
  if (test_support::in_child_test()) {
    std::filesystem::path file = std::getenv("TARNWICK_TEST_FILE");
    // The environment outlives the restart: the first pass finds this unset, sets it and restarts;
    // the second writes the file and returns, which also stops an endless loop.
    if (std::getenv("TARNWICK_RESTARTED")) {
      test_support::write_file(file, "restarted");
      return;
    }
    setenv("TARNWICK_RESTARTED", "1", 1);
    std::vector<std::string> arguments = {
        "platform_tests",
        "--gtest_filter=ProcessControlTest.RestartStartsTheProgramAgainWithTheArgumentsGiven"};
    auto error = process_control::restart(arguments);
    FAIL() << error.message;
  }
  auto file = test_support::make_temp_dir() / "out";
  EXPECT_EQ(test_support::run_test_in_child(
                "ProcessControlTest.RestartStartsTheProgramAgainWithTheArgumentsGiven",
                {{"TARNWICK_TEST_FILE", file.string()}}),
            0);
  EXPECT_EQ(test_support::read_file(file), "restarted");
  std::filesystem::remove_all(file.parent_path());
}

}  // namespace
