/*
 * Sends recordings and texts to the cloud service as blocking POST requests and turns its JSON
 * replies into results or error texts. A request starts by reading the token and base URL from the
 * settings, and is not made without a token. The dictation and the two polish calls describe their
 * attempts in a RetryPlan and hand it to run_with_retries with a function that decodes a 2xx
 * reply. The validation sends a single request of its own and answers true when that fails.
 * Session and HTTP client live for one call; the timing is shared and can be overridden.
 */
#include "engine/cloud/cloud.h"

#include <fmt/format.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/json_text.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "engine/cloud/http_client.h"
#include "store/settings.h"

namespace cloud {
namespace {

constexpr std::string_view kDictatePath = "/api/v1/dictate";
// Serves three calls with two shapes of body: a preset, answered in final_text, or a system
// prompt, answered in text.
constexpr std::string_view kPolishPath = "/api/v1/polish";
// The counts include the first try: 3 means at most two retries.
constexpr int kDictateAttempts = 3;
constexpr int kPolishAttempts = 2;
constexpr int kPromptPolishAttempts = 3;

// What is read of a reply at most; the exchange ends there, so that a server
// sending megabytes holds neither the dictation nor the memory.
// - An error's body reaches the user as an excerpt of 200 characters: they
//   come from at most 200 code points, 4 bytes each in UTF-8, UTF-16 or
//   UTF-32, so 4 KiB holds them with room to spare.
// - A result carries a transcript and its polished text. An hour of speech
//   makes some 100 KB of text, even with every character written as a JSON
//   escape; 4 MiB holds that many times over.
constexpr http::BodyCaps kReplyCaps{.success_bytes = 4 * 1024 * 1024, .other_bytes = 4 * 1024};

// The retrying calls copy this once before their first attempt, so an override that begins or ends
// meanwhile does not change the attempts still to come.
overridable::Value<Timing> current_timing;

using Clock = http::Clock;

float seconds_since(Clock::time_point start) {
  return std::chrono::duration<float>(Clock::now() - start).count();
}

// Who is calling and where: read at the start of every call.
struct Session {
  // Never empty when it comes from signed_in_session. It is held for the whole call, so all
  // attempts carry the same token even if the setting changes between them.
  std::string token;
  // Request paths begin with a slash and are appended as they are, so the base is expected to end
  // without one.
  std::string base_url;
};

// None without a sign-in token; the base URL is read only when there is one.
std::optional<Session> signed_in_session() {
  auto token = settings::read_setting(settings::kAuthTokenKey);
  if (!token || token->empty()) return std::nullopt;
  auto base = settings::read_setting("api_base_url");
  return Session{.token = std::move(*token),
                 .base_url = base && !base->empty() ? std::move(*base) : std::string(kDefaultBaseUrl)};
}

// The day in the system's time zone, which near midnight can differ from the UTC day. localtime_r
// fills the struct given to it instead of a shared static one, so calls on several threads do not
// disturb each other. The text takes 10 characters and a terminator, within the 16 of the buffer.
std::string local_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The part common to all requests; the body is left for the caller to set. The dictation and the
// preset polish ask for the client date, the system prompt requests do not.
http::Request make_request(const Session& session, std::string_view path,
                           std::chrono::milliseconds timeout, bool client_date) {
  http::Request request{.url = session.base_url + std::string(path), .timeout = timeout, .caps = kReplyCaps};
  request.headers.emplace_back("Authorization", "Bearer " + session.token);
  if (client_date) request.headers.emplace_back("X-Client-Date", local_date());
  return request;
}

// Call it once per request, as a second call would append a second Content-Type. Form requests do
// without it: libcurl writes their Content-Type itself, because that header must name the boundary
// between the parts.
void set_json_body(http::Request& request, const nlohmann::json& body) {
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json_text::dump(body);  // members in ascending order of their names
}

http::Request prompt_request(const Session& session, std::string_view text,
                             std::string_view system_prompt, std::chrono::milliseconds timeout) {
  auto request = make_request(session, kPolishPath, timeout, false);
  set_json_body(request, {{"system_prompt", system_prompt}, {"text", text}});
  return request;
}

// The error text of a reply outside 2xx: status, standard phrase and an
// excerpt of the body, decoded by the charset it names (an unreadable body
// counts as empty; of one past its cap, what was read shows).
std::string status_error(const http::Reply& reply) {
  std::string body = reply.body_error ? std::string()
                                      : unicode::decode_to_utf8(reply.body, http::charset_of(reply.content_type));
  // For example, status 503 with the body "busy" gives "HTTP 503 Service Unavailable: busy".
  return fmt::format("HTTP {}: {}", http::status_text(reply.status), unicode::excerpt(body));
}

// The HTTP client picks the larger body cap by the same range, so a reply that passes here was
// read under success_bytes, the limit decode_reply names in its error.
bool is_success(const http::Reply& reply) { return reply.status >= 200 && reply.status <= 299; }

// Reply records are strict: one JSON object, each listed member at most once
// and a string (an optional one may be null or absent); others are skipped.
struct Member {
  std::string_view name;
  // {"text"} demands a string, while {"language", false} also accepts null or no such member.
  bool required = true;
};
using Members = std::map<std::string, std::optional<std::string>, std::less<>>;

// On success the map has an entry for each listed member, and those of required members hold a
// value, so callers dereference them unchecked. The checks go from transport to content (size,
// read error, nesting, syntax, object, duplicates, then the members in listed order), and the
// first to fail supplies the error text. Meant for 2xx replies, as the size error quotes their
// cap.
std::expected<Members, std::string> decode_reply(const http::Reply& reply,
                                                 std::initializer_list<Member> members) {
  // Comes before the parse, since a body cut off at its cap would otherwise be reported as a
  // syntax error. The shift by 20 turns 4,194,304 bytes into 4 MiB.
  if (reply.cut) {
    return std::unexpected(fmt::format("the reply is too large (over {} MiB)", kReplyCaps.success_bytes >> 20));
  }
  if (reply.body_error) return std::unexpected("error decoding response body: " + *reply.body_error);
  auto listed = [&](std::string_view name) {
    return std::ranges::any_of(members, [&](const Member& m) { return m.name == name; });
  };
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> duplicate;
  // Works on the raw text before the parser builds a tree from it.
  if (json_text::nests_deeper_than(reply.body, json_text::kMaxOutsideDepth)) {
    return std::unexpected(fmt::format("error decoding response body: nested deeper than {} levels",
                                       json_text::kMaxOutsideDepth));
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(
        reply.body, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
          // The parser would silently let one of two equal names win, so repeats are caught while
          // it reads. Names of the outermost object arrive at depth 1: in
          // {"text":"a","x":{"text":"b"}} the inner text arrives at depth 2 and is no duplicate.
          if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            auto name = value.get<std::string>();
            if (listed(name) && !seen.insert(name).second && !duplicate) duplicate = name;
          }
          // True keeps every value; the callback only watches.
          return true;
        });
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(unicode::excerpt(e.what()));  // it quotes what it last read
  }
  // A bare array or number is valid JSON and gets this far; without this check it would be
  // reported as a missing field.
  if (!parsed.is_object()) return std::unexpected(std::string("invalid type: expected a JSON object"));
  // Looked at only after the parse, so a syntax error further on in the text takes precedence.
  if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  Members decoded;
  for (const auto& member : members) {
    auto found = parsed.find(member.name);
    // A required member that is null passes on to the invalid type error, so null and absent are
    // told apart in the message. An optional member of another type, such as a number, fails there
    // too.
    if (found == parsed.end() || (found->is_null() && !member.required)) {
      if (member.required) return std::unexpected(fmt::format("missing field `{}`", member.name));
      decoded[std::string(member.name)] = std::nullopt;
    } else if (found->is_string()) {
      decoded[std::string(member.name)] = found->get<std::string>();
    } else {
      return std::unexpected(
          fmt::format("invalid type for field `{}`: expected a string", member.name));
    }
  }
  return decoded;
}

// The frame of the three calls that retry: one client for all attempts, a
// 2xx reply decoded at once (a bad one fails at once), any other outcome
// retried after the pause until the attempts are used up.
struct RetryPlan {
  // Must be at least 1; with 0 no request is made and the final message has no cause to quote.
  int attempts;
  // Zero lets the next attempt follow at once.
  std::chrono::milliseconds pause;
  // Goes before decoding errors, which end the call without passing through final_message.
  std::string parse_error_prefix;
  std::function<http::Request()> build;  // made anew for each attempt
  // `seconds`: from the attempt's start to the failure, or to the reply head.
  std::function<void(int attempt, const std::string& error, float seconds)> on_transport_failure;
  // May be empty, unlike the other functions. Called for a reply of any status, before the status
  // is judged.
  std::function<void(int attempt, float seconds)> on_reply;
  std::function<void(int attempt, const std::string& error)> on_status_failure;
  std::function<std::string(const std::string& last_error)> final_message;
};

std::string after_attempts_message(std::string_view what, int attempts, const std::string& last_error) {
  return fmt::format(
      "Cloud {} failed after {} attempts. Please check your network connection. Last error: {}", what,
      attempts, last_error);
}

// Blocks the calling thread through all attempts and pauses: with the default timing a dictation
// can take about 91 s, three attempts of 30 s and two pauses of 0.5 s. Every status outside 2xx is
// retried, 4xx included. Earlier errors go only to the plan's callbacks; the caller gets the last
// one.
template <class T>
errors::Result<T> run_with_retries(
    const RetryPlan& plan, const std::function<std::expected<T, std::string>(const http::Reply&)>& decode) {
  // libcurl keeps connections open on its handle, so a later attempt can reuse one instead of
  // connecting again.
  http::Client client;
  std::string last_error;
  for (int attempt = 1; attempt <= plan.attempts; ++attempt) {
    auto start = Clock::now();
    auto outcome = client.post(plan.build());
    // Without a final reply head there is no outcome, and the attempt may be repeated. If the body
    // breaks off after a 2xx head, the outcome is a reply with body_error set, which fails in
    // decode and is not retried.
    if (!outcome) {
      last_error = outcome.error();
      plan.on_transport_failure(attempt, last_error, seconds_since(start));
    } else {
      if (plan.on_reply) {
        plan.on_reply(attempt, std::chrono::duration<float>(outcome->head_time - start).count());
      }
      if (is_success(*outcome)) {
        auto decoded = decode(*outcome);
        if (!decoded) return errors::fail(plan.parse_error_prefix + decoded.error());
        return std::move(*decoded);
      }
      last_error = status_error(*outcome);
      plan.on_status_failure(attempt, last_error);
    }
    // No wait after the last attempt, so its error is returned without delay.
    if (attempt < plan.attempts && plan.pause.count() > 0) std::this_thread::sleep_for(plan.pause);
  }
  return errors::fail(plan.final_message(last_error));
}

}  // namespace

Timing timing() { return current_timing.get(); }

ScopedTiming::ScopedTiming(Timing timing) : Scoped(current_timing, timing) {}

// Applies the same test as signed_in_session: where this is false, the dictation and polish calls
// fail and the validation passes, all without a request.
bool is_signed_in() {
  auto token = settings::read_setting(settings::kAuthTokenKey);
  return token && !token->empty();
}

// The plan's build function refers to locals and parameters of this call; that holds because
// run_with_retries finishes with the plan before this function returns.
errors::Result<DictateResult> dictate_opus(std::span<const uint8_t> audio, const DictateOptions& options) {
  auto session = signed_in_session();
  if (!session) {
    return errors::fail("Cloud dictation requires sign-in. Please sign in to use cloud features.");
  }
  const auto waits = timing();
  // A view of the caller's bytes, from which every attempt is sent, so they must stay unchanged
  // until the call returns.
  const std::string_view recording(reinterpret_cast<const char*>(audio.data()), audio.size());
  RetryPlan plan{
      .attempts = kDictateAttempts,
      .pause = waits.retry_pause,
      .parse_error_prefix = "Cloud dictate parse error: ",
      .build =
          [&] {
            auto request = make_request(*session, kDictatePath, waits.dictate_timeout, true);
            http::Form form{{.name = "audio",
                             .data = recording,
                             .file_name = "audio.ogg",
                             .content_type = "audio/ogg"},
                            {.name = "polish_preset", .data = options.polish_preset},
                            {.name = "auto_polish", .data = options.auto_polish ? "true" : "false"}};
            // An option that is not set leaves its part out of the form instead of sending it
            // empty.
            if (options.input_language) form.push_back({.name = "input_language", .data = *options.input_language});
            if (options.translate_to) form.push_back({.name = "translate_to", .data = *options.translate_to});
            request.body = std::move(form);
            return request;
          },
      .on_transport_failure =
          [](int attempt, const std::string& error, float) {
            logging::line(fmt::format("[cloud] dictate attempt {}/{} failed: {}", attempt,
                                      kDictateAttempts, error));
          },
      .on_reply =
          [](int attempt, float seconds) {
            logging::line(fmt::format("[perf] Cloud dictate network: {:.1f}s (attempt {})", seconds, attempt));
          },
      .on_status_failure =
          [](int attempt, const std::string& error) {
            logging::line(fmt::format("[cloud] dictate attempt {} failed: {}", attempt, error));
          },
      .final_message =
          [](const std::string& last_error) {
            return after_attempts_message("dictation", kDictateAttempts, last_error);
          },
  };
  return run_with_retries<DictateResult>(
      plan, [](const http::Reply& reply) -> std::expected<DictateResult, std::string> {
        auto members = decode_reply(reply, {{"raw_text"}, {"final_text"}, {"language", false}});
        if (!members) return std::unexpected(members.error());
        // The inner star opens the expected, the outer one the optional, which decode_reply has
        // filled for a required member. The language stays optional: null and absent both become
        // nullopt.
        return DictateResult{.raw_text = *(*members)["raw_text"],
                             .final_text = *(*members)["final_text"],
                             .language = (*members)["language"]};
      });
}

// Makes up to two attempts with no pause between them and logs no network time. The JSON value is
// built once and serialised anew for each attempt.
errors::Result<std::string> polish_cloud(std::string_view text, std::string_view preset,
                                         bool auto_polish,
                                         const std::optional<std::string>& translate_to) {
  auto session = signed_in_session();
  if (!session) return errors::fail("Cloud polish requires sign-in. Please sign in to use cloud features.");
  const auto waits = timing();
  // Each inner list is a pair that starts with a string, so nlohmann makes the whole an object.
  // translate_to is sent as null when unset, whereas the dictation form omits it.
  nlohmann::json body = {{"auto_polish", auto_polish},
                         {"polish_preset", preset},
                         {"text", text},
                         {"translate_to", translate_to ? nlohmann::json(*translate_to) : nlohmann::json()}};
  // One log line serves both kinds of failure; the transport callback drops the seconds to fit it.
  auto log_failure = [](int attempt, const std::string& error) {
    logging::line(fmt::format("[cloud] polish attempt {}/{} failed: {}", attempt, kPolishAttempts, error));
  };
  RetryPlan plan{
      .attempts = kPolishAttempts,
      .pause = std::chrono::milliseconds(0),
      .parse_error_prefix = "Cloud polish parse error: ",
      .build =
          [&] {
            auto request = make_request(*session, kPolishPath, waits.polish_timeout, true);
            set_json_body(request, body);
            return request;
          },
      .on_transport_failure = [&](int attempt, const std::string& error, float) { log_failure(attempt, error); },
      .on_reply = nullptr,
      .on_status_failure = log_failure,
      .final_message = [](const std::string& last_error) { return "Cloud polish failed: " + last_error; },
  };
  return run_with_retries<std::string>(plan, [](const http::Reply& reply) -> std::expected<std::string, std::string> {
    auto members = decode_reply(reply, {{"final_text"}});
    if (!members) return std::unexpected(members.error());
    return *(*members)["final_text"];
  });
}

// Makes up to three attempts with the retry pause between them. A reply text of nothing but blanks
// is trimmed to an empty string and still counts as success.
errors::Result<std::string> polish_text_cloud(std::string_view text, std::string_view system_prompt) {
  auto session = signed_in_session();
  if (!session) return errors::fail("Cloud polish requires sign-in. Please sign in to use cloud features.");
  const auto waits = timing();
  RetryPlan plan{
      .attempts = kPromptPolishAttempts,
      .pause = waits.retry_pause,
      .parse_error_prefix = "Cloud polish parse error: ",
      .build = [&] { return prompt_request(*session, text, system_prompt, waits.prompt_polish_timeout); },
      .on_transport_failure =
          [](int attempt, const std::string& error, float seconds) {
            logging::line(fmt::format("[cloud] Polish attempt {}/{} failed: {} ({:.1f}s)", attempt,
                                      kPromptPolishAttempts, error, seconds));
          },
      .on_reply =
          [](int attempt, float seconds) {
            logging::line(fmt::format("[perf] Cloud polish network: {:.1f}s (via Worker proxy, attempt {})",
                                      seconds, attempt));
          },
      .on_status_failure =
          [](int attempt, const std::string& error) {
            logging::line(fmt::format("[cloud] Polish attempt {} failed: {}", attempt, error));
          },
      .final_message =
          [](const std::string& last_error) {
            return after_attempts_message("polish", kPromptPolishAttempts, last_error);
          },
  };
  return run_with_retries<std::string>(plan, [](const http::Reply& reply) -> std::expected<std::string, std::string> {
    auto members = decode_reply(reply, {{"text"}});
    if (!members) return std::unexpected(members.error());
    return std::string(unicode::trim(*(*members)["text"]));
  });
}

// Makes one attempt, without retry. The system prompt has to suit the labels set here, Text A for
// the original and Text B for the polished text, and have the service answer with the word PASS
// for a faithful one.
bool validate_polish_llm(std::string_view input, std::string_view polished,
                         std::string_view system_prompt) {
  auto session = signed_in_session();
  if (!session) return true;
  auto text = fmt::format("Text A (original): {}\n\nText B (polished): {}", input, polished);
  http::Client client;
  auto outcome = client.post(prompt_request(*session, text, system_prompt, timing().validate_timeout));
  // A transport failure, a status outside 2xx and a reply that cannot be decoded all pass without
  // a log line.
  if (!outcome || !is_success(*outcome)) return true;
  auto members = decode_reply(*outcome, {{"text"}});
  if (!members) return true;
  // Upper case lets the search below ignore case: "Pass." becomes "PASS." and matches.
  auto verdict = unicode::to_upper(unicode::trim(*(*members)["text"]));
  logging::line("[validate] LLM result: " + unicode::excerpt(verdict));
  // A match anywhere in the answer is enough. This is the only way to false: a decoded reply
  // without the word, an empty one included.
  return verdict.find("PASS") != std::string::npos;
}

}  // namespace cloud
