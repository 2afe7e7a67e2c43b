/*
 * Checks how floats are written as JSON and how text from outside is parsed under a depth limit.
 * Nesting at the limit is accepted and one level more is refused. Refusal shows as a discarded
 * value, not as an exception.
 */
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
    // Widened to double, 0.3f would print as 0.30000001192092896; the shortest text that still
    // identifies the float is "0.3".
    EXPECT_EQ(json_text::dump(nlohmann::ordered_json(json_text::f32_number(c.value))), c.json);
  }
}

}  // namespace

namespace {

// All openings come first, then all closings: nested(2) gives "[[]]".
std::string nested(int levels, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonTextTest, OutsideJsonIsRefusedPastTheDepthLimitAndParsedWithin) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const int limit = json_text::kMaxOutsideDepth;
  std::string deep_object;
  // Builds limit + 1 objects inside one another around a 1, so that braces are shown to count
  // towards the depth as brackets do.
  for (int i = 0; i < limit + 1; ++i) deep_object += "{\"k\":";
  deep_object += "1" + std::string(limit + 1, '}');
  for (const Case& c : {
           Case{nested(limit), true},
           Case{nested(limit + 1), false},
           Case{nested(100'000), false},
           Case{deep_object, false},
           Case{R"({"x":")" + std::string(10'000, '[') + R"("})", true},  // brackets inside a string
           Case{R"({"x":"\"[[[[","y":[1]})", true},                         // an escaped quote
           Case{"{\"x\":", false},                                            // not JSON
           Case{"", false},
       }) {
    auto parsed = json_text::parse_outside(c.text);
    EXPECT_EQ(!parsed.is_discarded(), c.accepted) << c.text.substr(0, 40);
    // A refused or accepted document can be dumped and copied without running out of stack.
    if (!parsed.is_discarded()) {
      EXPECT_FALSE(json_text::dump(nlohmann::ordered_json(parsed)).empty());
    }
  }
}

TEST(JsonTextTest, OrderedJsonCanBeParsedFromOutsideText) {
  auto parsed = json_text::parse_outside<nlohmann::ordered_json>(R"({"b":1,"a":2})");
  ASSERT_TRUE(parsed.is_object());
  // The default nlohmann::json sorts its keys and would start with "a"; the ordered type keeps the
  // order of the text.
  EXPECT_EQ(parsed.begin().key(), "b");
}

}  // namespace
