/*
 * Runs the cloud client's dictation, polishing and validation calls against local fake servers and
 * checks the bytes sent, the results, the error texts and the log lines. A test queues replies for
 * a path, makes the call, then reads back what the server recorded and what the client logged. The
 * signed-in fixture supplies the server, the token store, the settings and the log, and these are
 * shared by all steps of one test. Request counts therefore add up from step to step, so moving or
 * adding a call changes the totals expected further down.
 */
#include "engine/cloud/cloud.h"

#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/unicode_text.h"
#include "engine/signed_in_cloud.h"
#include "support/connect_proxy.h"

namespace {

using namespace std::chrono_literals;
using test_support::CloudReply;
using test_support::FakeCloud;

using CloudTest = SignedInCloudTest;

// The day is the local one, not the UTC one, because the X-Client-Date header is compared with
// this text. Ten characters and the closing zero fit in the 16 bytes.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Leaves both optional members without a value, so a form built from these options holds just the
// audio, the preset and the auto_polish flag.
cloud::DictateOptions refined() {
  return {.input_language = std::nullopt, .polish_preset = "refined", .translate_to = std::nullopt,
          .auto_polish = true};
}

// The request must have a Content-Type header with a boundary. The 9 is the length of "boundary=",
// and everything after it is taken, so the boundary has to be the last parameter of the header.
std::string boundary_of(const test_support::RecordedRequest& request) {
  auto type = request.headers.find("Content-Type")->second;
  return type.substr(type.find("boundary=") + 9);
}

// Spells out one plain form field as it stands on the wire: delimiter, header, blank line, value,
// line end. An empty value still gives a complete part, which lets a test search for a field that
// was sent empty.
std::string text_part(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
         "\r\n";
}

// Compares whole requests as text, so the order and spelling of the headers count as well as their
// values. A change in how the client builds a request shows up here even if a server would read
// both forms alike.
TEST_F(CloudTest, EachCallsRequestByteForByte) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(cloud.port()) + "\r\n";
  const std::string date = "X-Client-Date: " + today() + "\r\n";
  // The length is given because the text holds a zero byte, at which a plain C string would end
  // after "OggS". The bytes after it, a line end and two hyphens, look like the start of a form
  // delimiter and must still pass through unchanged.
  const std::string audio("OggS\0\xff\r\n--", 10);

  // Every optional member has a value here, so the form must show all five parts. The flag is
  // false to prove that it is written out rather than dropped.
  cloud::DictateOptions options{
      .input_language = "de", .polish_preset = "refined", .translate_to = "English", .auto_polish = false};
  // The fixture has a member called cloud too. In front of "::" the language looks up only
  // namespaces and types, so this names the client's namespace, while "cloud." means the fake
  // server.
  ASSERT_TRUE(cloud::dictate_opus(std::vector<uint8_t>(audio.begin(), audio.end()), options));
  ASSERT_TRUE(cloud::polish_cloud("ein \"Text\"", "refined", true, std::nullopt));
  ASSERT_TRUE(cloud::polish_text_cloud("zwei", "system"));
  ASSERT_TRUE(cloud::validate_polish_llm("a", "b", "judge"));
  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 4u);

  // The client picks the boundary, so it is read back from the request before the expected form
  // can be written.
  const auto boundary = boundary_of(requests[0]);
  const std::string form = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"audio.ogg\"\r\n"
                           "Content-Type: audio/ogg\r\n\r\n" +
                           audio + "\r\n" + text_part(boundary, "polish_preset", "refined") +
                           text_part(boundary, "auto_polish", "false") +
                           text_part(boundary, "input_language", "de") +
                           text_part(boundary, "translate_to", "English") + "--" + boundary + "--\r\n";
  // The length covers the whole form, closing delimiter included. In this request Content-Length
  // comes before Content-Type; in the JSON requests below it is the other way round.
  EXPECT_EQ(requests[0].raw, "POST /api/v1/dictate HTTP/1.1\r\n" + host +
                                 "Accept: */*\r\nAuthorization: Bearer tok-123\r\n" + date +
                                 "Content-Length: " + std::to_string(form.size()) +
                                 "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                 "\r\n\r\n" + form);

  // The extra headers go between Authorization and Content-Type. That is the place of the client
  // date, which polish_cloud sends and the two prompt-based calls do not.
  auto json_request = [&](const std::string& extra_headers, const std::string& body) {
    return "POST /api/v1/polish HTTP/1.1\r\n" + host + "Accept: */*\r\nAuthorization: Bearer tok-123\r\n" +
           extra_headers + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The members stand in alphabetical order, and a missing translation target is sent as null. The
  // dictation form differs: there a missing value leaves its part out.
  EXPECT_EQ(requests[1].raw,
            json_request(date, R"({"auto_polish":true,"polish_preset":"refined","text":"ein \"Text\"","translate_to":null})"));
  EXPECT_EQ(requests[2].raw, json_request("", R"({"system_prompt":"system","text":"zwei"})"));
  // The validation sends both texts as one, under fixed labels, with its prompt as the system
  // prompt. Apart from the contents it is the same kind of request as polish_text_cloud's.
  EXPECT_EQ(requests[3].raw,
            json_request("", R"({"system_prompt":"judge","text":"Text A (original): a\n\nText B (polished): b"})"));
}

TEST_F(CloudTest, OptionalPartsAndMembersFollowTheirValues) {
  ASSERT_TRUE(cloud::dictate_opus(std::vector<uint8_t>{1, 2, 3}, refined()));
  // An empty language is still a value: it gets its own part with nothing in it, whereas a
  // language without a value gets no part.
  auto empty_language = refined();
  empty_language.input_language = "";
  ASSERT_TRUE(cloud::dictate_opus(std::vector<uint8_t>{1, 2, 3}, empty_language));
  ASSERT_TRUE(cloud::polish_cloud("x", "refined", false, "日本語"));
  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 3u);

  // Collects the part names in the order sent. The pattern stops at the quote after the name, so
  // it also matches the audio part, whose header goes on with a filename.
  auto part_names = [](const test_support::RecordedRequest& request) {
    std::vector<std::string> names;
    std::regex name(R"re(Content-Disposition: form-data; name="([^"]*)")re");
    for (std::sregex_iterator it(request.raw.begin(), request.raw.end(), name), end; it != end; ++it) {
      names.push_back((*it)[1]);
    }
    return names;
  };
  EXPECT_EQ(part_names(requests[0]), (std::vector<std::string>{"audio", "polish_preset", "auto_polish"}));
  EXPECT_EQ(part_names(requests[1]),
            (std::vector<std::string>{"audio", "polish_preset", "auto_polish", "input_language"}));
  EXPECT_NE(requests[1].raw.find(text_part(boundary_of(requests[1]), "input_language", "")),
            std::string::npos);
  EXPECT_EQ(requests[2].body,
            R"({"auto_polish":false,"polish_preset":"refined","text":"x","translate_to":"日本語"})");
}

// Checks a lower bound only, so a slow machine cannot make it fail. The time between two arrivals
// includes what the earlier attempt took as well as the pause. With fewer than two requests there
// is nothing to compare.
void expect_pauses(const std::vector<test_support::RecordedRequest>& requests,
                   std::chrono::milliseconds pause, const std::string& name) {
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_GE(requests[i].arrival - requests[i - 1].arrival, pause) << name << ", attempt " << i + 1;
  }
}

// Shows which outcomes are tried again. A dropped connection or an error status, 401 included,
// uses up to three attempts, and the error then quotes the last reply. A 2xx reply that cannot be
// read as a result ends the call after one attempt, since the service did answer.
TEST_F(CloudTest, DictateOutcomes) {
  const std::string after =
      "Cloud dictation failed after 3 attempts. Please check your network connection. Last error: ";
  const std::string good = R"({"raw_text":"raw","final_text":"Final."})";
  // Each row queues its replies on a server of its own. The attempts count shows whether the
  // client tried again, and the error is compared by its start, so that the JSON parser's own
  // wording may follow. A row without an error must lead to the result checked at the end of the
  // loop. The row with byte 0xE9 expects "é", so an error body is decoded by the charset its
  // header names.
  struct Case {
    const char* name;
    std::vector<CloudReply> replies;
    size_t attempts;
    std::optional<std::string> error;  // its start; none: the call succeeds
  } cases[] = {
      {"good", {CloudReply::json(200, good)}, 1, std::nullopt},
      {"extra members, null language",
       {CloudReply::json(201, R"({"x":[1,{"raw_text":2}],"raw_text":"raw","language":null,"final_text":"Final."})")},
       1, std::nullopt},
      {"three 401",
       {CloudReply::json(401, "first"), CloudReply::json(401, "second"), CloudReply::json(401, "nope")}, 3,
       after + "HTTP 401 Unauthorized: nope"},
      {"dropped then good", {CloudReply::dropped(), CloudReply::json(200, good)}, 2, std::nullopt},
      {"html page", {CloudReply{.status = 200, .body = "<html>hi</html>", .content_type = "text/html"}}, 1,
       "Cloud dictate parse error: "},
      {"missing final_text", {CloudReply::json(200, R"({"raw_text":"raw"})")}, 1,
       "Cloud dictate parse error: missing field `final_text`"},
      {"duplicate final_text", {CloudReply::json(200, R"({"raw_text":"r","final_text":"a","final_text":"b"})")},
       1, "Cloud dictate parse error: duplicate field `final_text`"},
      {"wrong type", {CloudReply::json(200, R"({"raw_text":"r","final_text":5})")}, 1,
       "Cloud dictate parse error: invalid type for field `final_text`: expected a string"},
      {"wrong type language", {CloudReply::json(200, R"({"raw_text":"r","final_text":"f","language":1})")}, 1,
       "Cloud dictate parse error: invalid type for field `language`: expected a string"},
      {"not an object", {CloudReply::json(200, R"(["raw_text"])")}, 1,
       "Cloud dictate parse error: invalid type: expected a JSON object"},
      {"trailing garbage", {CloudReply::json(200, good + " x")}, 1, "Cloud dictate parse error: "},
      {"nested 100,000 levels deep",
       {CloudReply::json(200, R"({"raw_text":"r","final_text":"f","x":)" + std::string(100'000, '[') +
                                  std::string(100'000, ']') + "}")},
       1, "Cloud dictate parse error: error decoding response body: nested deeper than 64 levels"},
      {"latin-1 error body",
       {CloudReply::json(500, "a"), CloudReply::json(500, "b"),
        CloudReply{.status = 500, .body = "caf\xe9", .content_type = "text/plain; charset=iso-8859-1"}},
       3, after + "HTTP 500 Internal Server Error: café"},
      {"unknown status", {CloudReply::json(599, "x"), CloudReply::json(599, "y"), CloudReply::json(599, "")}, 3,
       after + "HTTP 599 <unknown status code>: "},
  };
  for (const auto& c : cases) {
    // A new server for each row starts the request count at zero and keeps unused replies of one
    // row from answering the next.
    FakeCloud fresh;
    set("api_base_url", fresh.base_url());
    fresh.script(FakeCloud::kDictate, c.replies);
    auto result = cloud::dictate_opus(std::vector<uint8_t>{1, 2}, refined());
    EXPECT_EQ(fresh.requests().size(), c.attempts) << c.name;
    expect_pauses(fresh.requests(), 100ms, c.name);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().message.starts_with(*c.error)) << c.name << ": " << result.error().message;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      // Rows that succeed share these values, so a new one must have them in its reply. A language
      // of null and a language left out both end up as no value.
      EXPECT_EQ(result->raw_text, "raw");
      EXPECT_EQ(result->final_text, "Final.");
      EXPECT_EQ(result->language, std::nullopt);
    }
  }
}

// Walks through one call with three different attempts: no reply, an error status, then a result.
TEST_F(CloudTest, DictateLogsEachAttempt) {
  cloud.script(FakeCloud::kDictate,
               {CloudReply::dropped(), CloudReply::json(503, "busy"),
                CloudReply::json(200, R"({"raw_text":"r","final_text":"f","language":"de"})")});
  auto result = cloud::dictate_opus(std::vector<uint8_t>{1}, refined());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->language, "de");
  // The dropped attempt logs one line, as there was no reply to time. The 503 logs its network
  // time and its failure, and the good reply logs its time: 1 + 2 + 1 = 4.
  ASSERT_EQ(log.size(), 4u);
  // A transport failure is logged as "attempt 1/3", an error status as "attempt 2" without the
  // total. The reason after the colon is left open here.
  EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(\[cloud\] dictate attempt 1/3 failed: .+)"))) << log[0];
  EXPECT_TRUE(std::regex_match(log[1], std::regex(R"(\[perf\] Cloud dictate network: \d+\.\ds \(attempt 2\))")))
      << log[1];
  EXPECT_EQ(log[2], "[cloud] dictate attempt 2 failed: HTTP 503 Service Unavailable: busy");
  EXPECT_TRUE(std::regex_match(log[3], std::regex(R"(\[perf\] Cloud dictate network: \d+\.\ds \(attempt 3\))")))
      << log[3];
}

TEST_F(CloudTest, TimeOutsAreTransportFailuresButAStalledBodyIsAParseError) {
  // Starts from the current values, so that only the three time limits change. They are a quarter
  // of the 1200 ms the server waits, which leaves a wide margin on a busy machine.
  auto waits = cloud::timing();
  waits.polish_timeout = waits.prompt_polish_timeout = waits.validate_timeout = 300ms;
  cloud::ScopedTiming short_waits(waits);
  CloudReply slow{.body = R"({"final_text":"late"})", .delay = 1200ms};
  // Both replies are slow because polish_cloud makes two attempts, and each of them has to run
  // into the time limit.
  cloud.script(FakeCloud::kPolish, {slow, slow});
  auto polished = cloud::polish_cloud("x", "refined", true, std::nullopt);
  ASSERT_FALSE(polished);
  EXPECT_TRUE(polished.error().message.starts_with("Cloud polish failed: ")) << polished.error().message;
  EXPECT_NE(polished.error().message.find("timed out"), std::string::npos) << polished.error().message;
  // The client gives up while the server is still holding its reply, so the test waits for the
  // requests to be recorded instead of reading the count at once.
  EXPECT_EQ(cloud.wait_for_requests(2).size(), 2u);

  // Here the status arrives in time and only the body is late. The call counts that as a reply it
  // could not read and does not try again, so the total rises by one, from 2 to 3.
  cloud.script(FakeCloud::kPolish, {CloudReply{.body = R"({"text":"late"})", .body_delay = 1200ms}});
  auto stalled = cloud::polish_text_cloud("x", "p");
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().message.starts_with("Cloud polish parse error: ")) << stalled.error().message;
  EXPECT_EQ(cloud.wait_for_requests(3).size(), 3u);

  // The late reply says FAIL, so a pass can only come from the time limit: a verdict that does not
  // arrive in time rejects nothing.
  cloud.script(FakeCloud::kPolish, {CloudReply{.body = R"({"text":"FAIL"})", .delay = 1200ms}});
  EXPECT_TRUE(cloud::validate_polish_llm("a", "b", "p"));
  EXPECT_EQ(cloud.wait_for_requests(4).size(), 4u);
}

// Behind an HTTPS proxy the proxy's "200 Connection established" comes before
// anything of the service. When the exchange through the tunnel then fails
// (a service that never answers, or one that does not speak TLS), no reply
// came: each attempt is a transport failure, retried, with no network time
// logged for it.
TEST_F(CloudTest, BehindAProxyAFailedExchangeIsATransportFailure) {
  test_support::BehindProxy network;
  auto waits = cloud::timing();
  // Each attempt at the stalled service waits for its full time limit, and two calls of three
  // attempts are made per case. The short limits and pause keep that to a few seconds.
  waits.dictate_timeout = waits.prompt_polish_timeout = 1s;
  waits.retry_pause = 10ms;
  cloud::ScopedTiming short_waits(waits);
  struct Case {
    const char* name;
    // The second case points https at the plain HTTP fake server. The tunnel opens, but the TLS
    // handshake inside it cannot succeed.
    int port;
  } cases[] = {{"a stalled service", network.silent.port()}, {"a service without TLS", cloud.port()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("api_base_url", "https://127.0.0.1:" + std::to_string(c.port));
    // The proxy counts across both cases, so only the difference belongs to this one. It is
    // checked before the polish call, which would open more tunnels.
    const int tunnels_before = network.proxy.tunnels();
    log.clear();
    auto dictated = cloud::dictate_opus(std::vector<uint8_t>{1, 2, 3}, refined());
    ASSERT_FALSE(dictated);
    EXPECT_TRUE(dictated.error().message.starts_with(
        "Cloud dictation failed after 3 attempts. Please check your network connection. Last error: "))
        << dictated.error().message;
    EXPECT_EQ(log_matching(R"(^\[cloud\] dictate attempt [123]/3 failed: )").size(), 3u);
    // A network time in the log would mean that the proxy's own 200 had been taken for the
    // service's reply.
    EXPECT_TRUE(log_matching(R"(^\[perf\])").empty());
    EXPECT_EQ(network.proxy.tunnels() - tunnels_before, 3);

    auto polished = cloud::polish_text_cloud("x", "p");
    ASSERT_FALSE(polished);
    EXPECT_TRUE(polished.error().message.starts_with("Cloud polish failed after 3 attempts.")) << polished.error().message;
  }
}

TEST_F(CloudTest, PolishCloudTriesTwiceWithoutPausing) {
  // If polish_cloud paused between its attempts, the call would take at least 3 s and miss the 2 s
  // bound below.
  cloud::ScopedTiming long_pause{{.retry_pause = 3s}};
  cloud.script(FakeCloud::kPolish, {CloudReply::dropped(), CloudReply::json(200, R"({"final_text":" Done. "})")});
  auto start = std::chrono::steady_clock::now();
  auto polished = cloud::polish_cloud("done", "refined", true, std::nullopt);
  ASSERT_TRUE(polished);
  EXPECT_EQ(*polished, " Done. ");  // unchanged
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // Both replies are error statuses, so both attempts are used up and the second one's text is
  // reported. Unlike the other calls, the message does not mention the number of attempts.
  cloud.script(FakeCloud::kPolish, {CloudReply::json(500, "one"), CloudReply::json(502, "two")});
  auto failed = cloud::polish_cloud("done", "refined", true, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Cloud polish failed: HTTP 502 Bad Gateway: two");
  EXPECT_EQ(cloud.requests().size(), 4u);
  auto failures = log_matching(R"(^\[cloud\] polish attempt \d/2 failed: )");
  // One failure comes from the dropped connection above and two from the error replies, so index 2
  // is the last attempt.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[2], "[cloud] polish attempt 2/2 failed: HTTP 502 Bad Gateway: two");
  EXPECT_TRUE(log_matching(R"(\[perf\])").empty());

  // polish_cloud needs "final_text", while polish_text_cloud reads "text". A reply in the other
  // call's shape is a parse error, not an empty result.
  cloud.script(FakeCloud::kPolish, {CloudReply::json(200, R"({"text":"no final_text"})")});
  auto bad = cloud::polish_cloud("done", "refined", true, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Cloud polish parse error: missing field `final_text`");
}

TEST_F(CloudTest, PolishTextCloudTrimsTheReplyAndRetriesThreeTimes) {
  // The escapes stay as they are in the raw strings and are decoded by the JSON parser. Trimming
  // must also remove U+3000, the ideographic space, and a reply of blanks alone is a success with
  // an empty text.
  const std::pair<std::string, std::string> replies[] = {
      {R"({"text":" \n word\u3000\n"})", "word"},
      {R"({"text":"  \n "})", ""},
  };
  for (const auto& [body, expected] : replies) {
    cloud.script(FakeCloud::kPolish, {CloudReply::json(200, body)});
    auto polished = cloud::polish_text_cloud("x", "p");
    ASSERT_TRUE(polished) << body;
    EXPECT_EQ(*polished, expected);
  }

  cloud.script(FakeCloud::kPolish, {CloudReply::dropped(), CloudReply::json(200, R"({"text":"ok"})")});
  EXPECT_EQ(cloud::polish_text_cloud("x", "p"), "ok");
  auto requests = cloud.requests();
  // Only the last two requests belong to one call. The earlier ones come from separate calls, with
  // no pause between them to check.
  expect_pauses({requests.end() - 2, requests.end()}, 100ms, "dropped then good");
  // These lines begin with a capital "Polish" and give the time a failed attempt took;
  // polish_cloud logs a small "polish" without it. Searches in the log depend on that difference.
  EXPECT_TRUE(std::regex_match(log_matching(R"(^\[cloud\] Polish attempt 1/3)").at(0),
                               std::regex(R"(\[cloud\] Polish attempt 1/3 failed: .+ \(\d+\.\ds\))")));

  cloud.script(FakeCloud::kPolish,
               {CloudReply::json(500, "a"), CloudReply::json(500, "b"), CloudReply::json(401, "c")});
  auto failed = cloud::polish_text_cloud("x", "p");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Cloud polish failed after 3 attempts. Please check your network connection. "
            "Last error: HTTP 401 Unauthorized: c");
  EXPECT_EQ(log_matching(R"(^\[cloud\] Polish attempt 3 failed)").at(0),
            "[cloud] Polish attempt 3 failed: HTTP 401 Unauthorized: c");
  // Each attempt that got a reply logs one time: two for the trimming, one after the drop and
  // three error statuses, 6 in all. The dropped attempt makes the seventh request but logs no
  // time.
  EXPECT_EQ(log_matching(R"(^\[perf\] Cloud polish network: \d+\.\ds \(via Worker proxy, attempt \d\)$)").size(), 6u);
  EXPECT_EQ(cloud.requests().size(), 7u);
}

// Only a readable FAIL, trimmed and in capitals, rejects the polished text. An error status, a
// missing member, a body that is not JSON or a lost connection lets it pass, even where the word
// FAIL stands in the reply. The "paß" row shows that capitals follow the Unicode rules, where "ß"
// becomes "SS".
TEST_F(CloudTest, ValidationPassesOnAnyTrouble) {
  struct Case {
    CloudReply reply;
    bool passes;
    // The whole log of the call. It is empty where no verdict could be read, so trouble passes
    // without a line.
    std::vector<std::string> logged;
  } cases[] = {
      {CloudReply::json(200, R"({"text":"pass"})"), true, {"[validate] LLM result: PASS"}},
      {CloudReply::json(200, R"({"text":" FAIL\n"})"), false, {"[validate] LLM result: FAIL"}},
      {CloudReply::json(200, R"({"text":"BYPASS"})"), true, {"[validate] LLM result: BYPASS"}},
      {CloudReply::json(200, R"({"text":"paß"})"), true, {"[validate] LLM result: PASS"}},
      {CloudReply::json(500, R"({"text":"FAIL"})"), true, {}},
      {CloudReply::json(200, R"({"verdict":"FAIL"})"), true, {}},
      {CloudReply::json(200, "FAIL"), true, {}},
      {CloudReply::dropped(), true, {}},
  };
  // Counts on across the rows, because they share one server.
  size_t sent = 0;
  for (const auto& c : cases) {
    log.clear();
    cloud.script(FakeCloud::kPolish, {c.reply});
    EXPECT_EQ(cloud::validate_polish_llm("a", "b", "p"), c.passes) << c.reply.body;
    EXPECT_EQ(cloud.requests().size(), ++sent) << c.reply.body;  // one attempt only
    EXPECT_EQ(log, c.logged) << c.reply.body;
  }
}

TEST_F(CloudTest, WithoutATokenNothingIsSent) {
  // No token and an empty token must behave alike: signed out, with an error before any request
  // and without a log line.
  for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    fake_store.store.token = token;
    EXPECT_FALSE(cloud::is_signed_in());
    auto dictated = cloud::dictate_opus(std::vector<uint8_t>{1}, refined());
    ASSERT_FALSE(dictated);
    EXPECT_EQ(dictated.error().message,
              "Cloud dictation requires sign-in. Please sign in to use cloud features.");
    // Both polish calls give the same sign-in message, so one loop checks the two results.
    for (const auto& result :
         {cloud::polish_cloud("x", "refined", true, std::nullopt), cloud::polish_text_cloud("x", "p")}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "Cloud polish requires sign-in. Please sign in to use cloud features.");
    }
    EXPECT_TRUE(cloud::validate_polish_llm("a", "b", "p"));
  }
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_TRUE(log.empty());

  // A token of blanks is a token, sent as it is.
  fake_store.store.token = "   ";
  EXPECT_TRUE(cloud::is_signed_in());
  ASSERT_TRUE(cloud::polish_text_cloud("x", "p"));
  // One space separates the scheme from the token and three belong to the token, which makes four
  // before the line end.
  EXPECT_NE(cloud.requests().at(0).raw.find("\r\nAuthorization: Bearer    \r\n"), std::string::npos);
}

TEST_F(CloudTest, ABaseThatIsNotHttpsIsRefusedBeforeAnythingIsSent) {
  const std::string port = std::to_string(cloud.port());
  // Plain http to another host, to a loopback address other than the usual one, other schemes, and
  // bases with no scheme at all. Those with a port name the running fake server's, so a request
  // that did go out there could be noticed.
  for (std::string base : std::vector<std::string>{"http://cloud.example", "http://127.0.0.2:" + port, "ftp://127.0.0.1:" + port,
                           "file:///etc/passwd", "127.0.0.1:" + port, "not a url", "//127.0.0.1:" + port}) {
    set("api_base_url", base);
    log.clear();
    auto start = std::chrono::steady_clock::now();
    auto dictated = cloud::dictate_opus(std::vector<uint8_t>{1}, refined());
    ASSERT_FALSE(dictated) << base;
    EXPECT_TRUE(dictated.error().message.starts_with("Cloud dictation failed after 3 attempts. Please check "
                                                     "your network connection. Last error: invalid URL"))
        << base << ": " << dictated.error().message;
    // The refusal takes the same path as a failed attempt: it is logged and repeated three times,
    // with the pauses in between.
    EXPECT_EQ(log_matching(R"(^\[cloud\] dictate attempt \d/3 failed: invalid URL)").size(), 3u) << base;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << "two pauses";
  }
  EXPECT_TRUE(cloud.requests().empty());

  // In a test run, loopback may be plain http, and a base ending in a slash is taken as it is.
  for (std::string base : {"http://localhost:" + port + "/", "http://127.0.0.1:" + port + "/"}) {
    set("api_base_url", base);
    // The call fails because the doubled slash gives a path for which the server has no good
    // reply. That it was asked at all shows that the address was accepted.
    EXPECT_FALSE(cloud::polish_cloud("x", "refined", true, std::nullopt)) << base;
  }
  // Two bases with two attempts each. The count must still be 4 at the end of the test, when https
  // alone is allowed.
  EXPECT_EQ(cloud.requests().size(), 4u);
  for (const auto& request : cloud.requests()) EXPECT_EQ(request.path, "//api/v1/polish");

  // A user's copy speaks https only, to this machine too.
  http::ScopedPlainHttpToThisMachine users_copy(false);
  for (std::string base : {"http://localhost:" + port, "http://127.0.0.1:" + port, "http://[::1]:" + port}) {
    set("api_base_url", base);
    auto dictated = cloud::dictate_opus(std::vector<uint8_t>{1}, refined());
    ASSERT_FALSE(dictated) << base;
    EXPECT_TRUE(dictated.error().message.ends_with("Last error: invalid URL: only https is allowed"))
        << base << ": " << dictated.error().message;
  }
  EXPECT_EQ(cloud.requests().size(), 4u);
}

TEST_F(CloudTest, ATokenThatIsNotAHeaderValueIsNeverSent) {
  // Each token holds a control character, which a header value cannot carry; a line end would even
  // start a new header. The third token needs its length given, since the zero byte would
  // otherwise cut it to "tok".
  for (std::string token : {std::string("tok\r\nX-Injected: 1"), std::string("tok\n"),
                            std::string("tok\0en", 6), std::string("tok\x7f")}) {
    fake_store.store.token = token;
    log.clear();
    auto polished = cloud::polish_text_cloud("x", "p");
    ASSERT_FALSE(polished);
    EXPECT_EQ(polished.error().message,
              "Cloud polish failed after 3 attempts. Please check your network connection. "
              "Last error: invalid header value for Authorization");
    EXPECT_TRUE(cloud::validate_polish_llm("a", "b", "p"));
    // All three lines come from the polish call; the validation passes without logging. Neither
    // the error nor the log may show any of the token, so the message names just the header.
    EXPECT_EQ(log.size(), 3u);
    for (const auto& line : log) EXPECT_EQ(line.find("tok"), std::string::npos) << line;
  }
  EXPECT_TRUE(cloud.requests().empty());
}

// What a reply holds reaches the error and the log as an excerpt: one line,
// its own text at most 200 characters, nothing that ends the line or turns it.
void expect_one_bounded_line(const std::string& text, const std::string& ours) {
  // Stops this function if the start is wrong, which also protects the subtraction below: once the
  // text begins with this prefix, it cannot be the shorter of the two.
  ASSERT_TRUE(text.starts_with(ours)) << text.substr(0, 300);
  // Counts characters, not bytes, so a reply in any script gets the same room. An ellipsis at the
  // end counts towards the limit.
  EXPECT_LE(unicode::code_points(text).size() - unicode::code_points(ours).size(), unicode::kExcerptCharacters);
  for (std::string_view hidden : {"\n", "\r", "\x1b", "\u202E"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << text;
  }
}

TEST_F(CloudTest, AHostileReplyStaysOneBoundedLineInTheErrorAndTheLog) {
  // Imitates a log line of the program's own, wrapped in line breaks, a right-to-left override and
  // a terminal escape sequence.
  const std::string forged = "\n[hotkeys] Registered dictate=\"Alt+D\" paste=\"<disabled>\"\r\n\u202E\x1b[2K";
  std::string body = "down" + forged;
  while (body.size() < 200'000) body += forged;
  const std::string shown = "down\\u{000A}[hotkeys] Registered dictate=\"Alt+D\" paste=\"<disabled>\"\\u{000D}";
  const std::string status = "HTTP 500 Internal Server Error: ";

  cloud.script(FakeCloud::kDictate, {CloudReply::json(500, body), CloudReply::json(500, body), CloudReply::json(500, body)});
  auto dictated = cloud::dictate_opus(std::vector<uint8_t>{1}, refined());
  ASSERT_FALSE(dictated);
  const std::string after =
      "Cloud dictation failed after 3 attempts. Please check your network connection. Last error: ";
  expect_one_bounded_line(dictated.error().message, after + status);
  EXPECT_TRUE(dictated.error().message.starts_with(after + status + shown)) << dictated.error().message;
  EXPECT_TRUE(dictated.error().message.ends_with("…"));
  ASSERT_EQ(log.size(), 6u);  // three network times, three failures
  // The attempt number differs from line to line, so the client's own part is cut from each line
  // itself, up to the end of the status text.
  for (const auto& line : log_matching(R"(^\[cloud\] dictate attempt)")) {
    expect_one_bounded_line(line, line.substr(0, line.find(status) + status.size()));
  }
  EXPECT_EQ(log_matching(R"(^\[cloud\] dictate attempt \d failed: HTTP 500)").size(), 3u);

  // A 2xx reply that is no JSON record: the parser's message quotes what it read.
  cloud.script(FakeCloud::kPolish, {CloudReply::json(200, R"({"text":")" + std::string(200'000, 'a') + forged)});
  // Drops the dictation's lines so that they cannot mix with those of the next call.
  log.clear();
  auto polished = cloud::polish_text_cloud("x", "p");
  ASSERT_FALSE(polished);
  expect_one_bounded_line(polished.error().message, "Cloud polish parse error: ");

  // The verdict of a validation is logged.
  cloud.script(FakeCloud::kPolish, {CloudReply::json(200, nlohmann::json{{"text", "PASS" + body}}.dump())});
  log.clear();
  EXPECT_TRUE(cloud::validate_polish_llm("a", "b", "p"));
  ASSERT_EQ(log.size(), 1u);
  // The verdict goes on for over 200,000 bytes after "PASS", still passes, and is cut to the same
  // limit in the log.
  expect_one_bounded_line(log[0], "[validate] LLM result: PASS");
}

// A reply is read only as far as it can matter: an error's body as far as its
// excerpt shows, a result as far as the largest one can be. Past that the
// exchange ends, long before the server has sent what it holds.
TEST_F(CloudTest, AHugeReplyIsReadOnlyAsFarAsItCanMatter) {
  constexpr size_t kHuge = 100 * 1024 * 1024;
  // What the server gets out is what the client reads and what the sockets'
  // buffers take (some MiB on loopback, however the kernel sizes them).
  auto expect_cut_short = [&](size_t replies) {
    auto sent = cloud.made_bodies_sent();
    ASSERT_EQ(sent.size(), replies);
    // Half the size leaves ample room for socket buffers, yet a client that read a whole body
    // would exceed it. The counts cover the entire test so far, which is why the number of replies
    // passed in grows from 5 to 9.
    for (size_t bytes : sent) EXPECT_LT(bytes, kHuge / 2);
  };

  // An error: its status and what its excerpt shows, whatever the status.
  const std::string down = "Service down: ";
  // Uses the program's own excerpt function on a text of 14 + 200 characters. That is already over
  // the limit, so the result equals the excerpt of the huge body.
  const std::string shown = unicode::excerpt(down + std::string(unicode::kExcerptCharacters, 'x'));
  // The body is only the beginning: the server fills it up to the stated length, with "x" as the
  // expected text shows, without the test having to build 100 MiB.
  CloudReply huge_error{.status = 500, .body = down, .content_type = "text/plain", .length = kHuge};
  cloud.script(FakeCloud::kDictate, {huge_error, huge_error, huge_error});
  auto dictated = cloud::dictate_opus(std::vector<uint8_t>{1, 2, 3}, refined());
  ASSERT_FALSE(dictated);
  EXPECT_EQ(dictated.error().message,
            "Cloud dictation failed after 3 attempts. Please check your network connection. "
            "Last error: HTTP 500 Internal Server Error: " + shown);
  CloudReply huge_redirect = huge_error;
  huge_redirect.status = 302;  // without a Location: a final reply
  cloud.script(FakeCloud::kPolish, {huge_redirect, huge_redirect});
  auto redirected = cloud::polish_cloud("x", "refined", true, std::nullopt);
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().message, "Cloud polish failed: HTTP 302 Found: " + shown);
  EXPECT_EQ(cloud.requests().size(), 5u);
  expect_cut_short(5);

  // A result whose text never ends: each call fails at once, without a
  // parser going through megabytes.
  const CloudReply endless_dictation{.body = R"({"raw_text":"r","final_text":")", .length = kHuge,
                                     .filler = 'a'};
  // Holds both "final_text" and an unfinished "text", so the same reply serves polish_cloud and
  // the two prompt-based calls.
  const CloudReply endless_text{.body = R"({"final_text":"x","text":")", .length = kHuge, .filler = 'a'};
  cloud.script(FakeCloud::kDictate, {endless_dictation});
  // Three replies for three different calls, one each. A reply that is too large is not asked for
  // again.
  cloud.script(FakeCloud::kPolish, {endless_text, endless_text, endless_text});
  const std::string too_large = "the reply is too large (over 4 MiB)";
  auto dictated_result = cloud::dictate_opus(std::vector<uint8_t>{1, 2, 3}, refined());
  ASSERT_FALSE(dictated_result);
  EXPECT_EQ(dictated_result.error().message, "Cloud dictate parse error: " + too_large);
  auto polished = cloud::polish_cloud("x", "refined", true, std::nullopt);
  ASSERT_FALSE(polished);
  EXPECT_EQ(polished.error().message, "Cloud polish parse error: " + too_large);
  auto prompted = cloud::polish_text_cloud("x", "p");
  ASSERT_FALSE(prompted);
  EXPECT_EQ(prompted.error().message, "Cloud polish parse error: " + too_large);
  EXPECT_TRUE(cloud::validate_polish_llm("a", "b", "FAIL"));
  // Five requests from the error replies above, one dictation and three polish requests make 9.
  EXPECT_EQ(cloud.requests().size(), 9u);
  expect_cut_short(9);

  // The largest result is read whole.
  constexpr size_t kLargestResult = 4 * 1024 * 1024;
  const std::string start = R"({"raw_text":"r","final_text":")";
  // The 2 stands for the closing quote and brace. The start is 30 bytes long, so 4,194,304 - 32 =
  // 4,194,272 letters fill the reply to exactly 4 MiB.
  const std::string largest = start + std::string(kLargestResult - start.size() - 2, 'a') + R"("})";
  // The added blank leaves the JSON valid, so the second reply can be refused for its size alone.
  cloud.script(FakeCloud::kDictate, {CloudReply::json(200, largest), CloudReply::json(200, largest + " ")});
  auto read_whole = cloud::dictate_opus(std::vector<uint8_t>{1, 2, 3}, refined());
  ASSERT_TRUE(read_whole) << read_whole.error().message;
  EXPECT_EQ(read_whole->final_text.size(), kLargestResult - start.size() - 2);
  auto one_byte_more = cloud::dictate_opus(std::vector<uint8_t>{1, 2, 3}, refined());
  ASSERT_FALSE(one_byte_more);
  EXPECT_EQ(one_byte_more.error().message, "Cloud dictate parse error: " + too_large);
}

TEST_F(CloudTest, ARedirectToAnotherHostDoesNotCarryTheToken) {
  FakeCloud other;
  // The second server runs on the same machine, but the name differs from the numeric host the
  // first one is reached by, so the client sees another host.
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/api/v1/polish";
  // A 307 keeps the method and the body, so the second server must get the same POST, only without
  // the token.
  cloud.script(FakeCloud::kPolish, {CloudReply{.status = 307, .location = elsewhere}});
  other.script(FakeCloud::kPolish, {CloudReply::json(200, R"({"text":"from elsewhere"})")});
  EXPECT_EQ(cloud::polish_text_cloud("x", "p"), "from elsewhere");
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].headers.count("Authorization"), 1u);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].headers.count("Authorization"), 0u);
  EXPECT_EQ(other.requests()[0].body, R"({"system_prompt":"p","text":"x"})");

  // A redirected upload sends the recording again from its start.
  const std::string elsewhere_dictate = "http://localhost:" + std::to_string(other.port()) + "/api/v1/dictate";
  cloud.script(FakeCloud::kDictate, {CloudReply{.status = 307, .location = elsewhere_dictate}});
  other.script(FakeCloud::kDictate, {CloudReply::json(200, R"({"raw_text":"a","final_text":"A"})")});
  const std::vector<uint8_t> recording(100'000, 'r');
  ASSERT_TRUE(cloud::dictate_opus(recording, refined()));
  ASSERT_EQ(other.requests().size(), 2u);
  // Comparing the complete file shows that the upload began anew. Had it gone on from where the
  // first one stopped, the second server would have received less than the 100,000 bytes.
  EXPECT_EQ(other.requests()[1].files.find("audio")->second.content, std::string(recording.begin(), recording.end()));
}
}  // namespace
