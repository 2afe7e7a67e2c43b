/*
 * Answers the cloud calls without any network traffic: the three that return a Result fail with
 * one shared message, the validation accepts every text, and only the sign-in check looks at real
 * state, the stored token.
 */
#include "engine/cloud.h"

#include "store/settings.h"

// Placeholder until the cloud client is built: every request fails.
namespace cloud {
namespace {
constexpr std::string_view kNotBuilt = "cloud client not available";
}

bool is_signed_in() {
  auto token = settings::read_setting("auth_token");
  return token && !token->empty();
}

errors::Result<DictateResult> dictate_opus(std::vector<uint8_t>, const DictateOptions&) {
  return errors::fail(std::string(kNotBuilt));
}

errors::Result<std::string> polish_cloud(std::string_view, std::string_view, bool,
                                         const std::optional<std::string>&) {
  return errors::fail(std::string(kNotBuilt));
}

errors::Result<std::string> polish_text_cloud(std::string_view, std::string_view) {
  return errors::fail(std::string(kNotBuilt));
}

// True, since the header counts any trouble as a pass.
bool validate_polish_llm(std::string_view, std::string_view, std::string_view) { return true; }

}  // namespace cloud
