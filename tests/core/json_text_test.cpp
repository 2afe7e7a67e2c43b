#include "core/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonTextTest, FloatsAreWrittenInTheirShortestForm) {
  struct Case {
    float value;
    const char* json;
  };
  for (const Case& c : {Case{0.3f, "0.3"}, Case{0.5f, "0.5"}, Case{1.0f, "1.0"}, Case{0.0f, "0.0"},
                        Case{0.123456789f, "0.12345679"}}) {
    EXPECT_EQ(json_text::dump(nlohmann::ordered_json(json_text::f32_number(c.value))), c.json);
  }
}

}  // namespace
