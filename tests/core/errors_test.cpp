/*
 * Checks the forms an AppError can take, namely JSON, display text and an escaped diagnostic, and
 * the messages made from errno values.
 */
#include "core/errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(AppErrorTest, JsonFormCarriesOnlyTheMessageAndReadsBackUnchanged) {
  // The last message needs its length spelled out, 3 + 1 + 6 = 10, since a string built from the
  // bare literal would end at the NUL.
  const std::string messages[] = {
      "",
      "Already recording",
      "say \"hi\"",
      "C:\\path\\to",
      "line one\nline two",
      "Größe – 音声 – ошибка",
      std::string("nul\0inside", 10),
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message);
    auto json = nlohmann::json::parse(errors::AppError(message).to_json());
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 1u);
    EXPECT_EQ(json.at("message").get<std::string>(), message);
  }
}

TEST(AppErrorTest, JsonFormWritesNonAsciiAsUtf8AndEscapesByJsonRules) {
  EXPECT_EQ(errors::AppError("é \"q\" \\ \n").to_json(), "{\"message\":\"é \\\"q\\\" \\\\ \\n\"}");
}

TEST(AppErrorTest, JsonFormNeverThrowsOnInvalidUtf8) {
  std::string json;
  // By default nlohmann's dump throws on a byte such as 0xFF that is not UTF-8. The text must
  // still parse afterwards, as an object with one member.
  EXPECT_NO_THROW(json = errors::AppError("bad \xff byte").to_json());
  EXPECT_EQ(nlohmann::json::parse(json).size(), 1u);
}

TEST(AppErrorTest, DisplayIsTheMessageAndDiagnosticEscapes) {
  errors::AppError error("tab\there \"quoted\" back\\slash\nnew \x1b esc");
  EXPECT_EQ(error.display(), error.message);
  EXPECT_EQ(error.diagnostic(),
            "AppError { message: \"tab\\there \\\"quoted\\\" back\\\\slash\\nnew \\u{1b} esc\" }");
}

TEST(AppErrorTest, OsErrorsNameTheErrorNumber) {
  // The numbers are the values of ENOENT and EACCES on Linux.
  EXPECT_EQ(errors::from_errno(ENOENT).message, "No such file or directory (os error 2)");
  EXPECT_EQ(errors::from_errno(EACCES).message, "Permission denied (os error 13)");
}

}  // namespace
