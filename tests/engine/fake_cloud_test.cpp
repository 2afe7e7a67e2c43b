// The fake cloud service as the settings page reaches it: from another
// origin, with the sign-in token in the Authorization header.
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_cloud.h"

namespace {

using test_support::FakeCloud;

// A browser asks with OPTIONS before it sends a cross-origin request carrying Authorization, and
// sends the GET only if the answer allows it. The test plays both steps by hand, since httplib
// enforces none of this.
TEST(FakeCloud, AnswersAPagesPreflightForTheAuthorizationHeader) {
  FakeCloud cloud;
  httplib::Client client("127.0.0.1", cloud.port());
  httplib::Headers preflight{{"Origin", "tarnwick-app://localhost"},
                             {"Access-Control-Request-Method", "GET"},
                             {"Access-Control-Request-Headers", "authorization"}};
  auto answer = client.Options("/api/v1/user/status", preflight);
  ASSERT_TRUE(answer);
  // Integer division accepts any 2xx status, so 200 and 204 both pass.
  EXPECT_EQ(answer->status / 100, 2);
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "*");
  // Authorization has to be named, because browsers don't let a wildcard in this header cover it.
  EXPECT_NE(answer->get_header_value("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
  EXPECT_NE(answer->get_header_value("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);

  auto reply = client.Get("/api/v1/user/status", {{"Origin", "tarnwick-app://localhost"}, {"Authorization", "Bearer t"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // The reply needs the header as well as the preflight, or the browser would keep the body from
  // the page.
  EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), "*");
  // The preflight is recorded too: one OPTIONS and one GET.
  EXPECT_EQ(cloud.requests_to("/api/v1/user/status").size(), 2u);
}

TEST(FakeCloud, ServesTheSignInPageThatABrowserOpens) {
  FakeCloud cloud;
  httplib::Client client("127.0.0.1", cloud.port());
  auto page = client.Get("/auth/signin?session_id=0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The request is found by its path alone, though it was sent with a query.
  ASSERT_EQ(cloud.requests_to("/auth/signin").size(), 1u);
}

}  // namespace
