/*
 * Answers HTTP requests from per-endpoint queues of scripted replies, then from defaults. Each
 * route passes its endpoint name to answer(), which picks a reply with next_reply(), waits out its
 * delay, and then drops the connection, sends the body whole or hands it to send_in_pieces().
 * Handlers run on the server's threads while the test scripts and inspects, so the queues,
 * defaults and notes on made bodies are shared under mutex_, which is not held during a reply's
 * delays.
 */
#include "support/fake_cloud.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace test_support {
namespace {

// The most of a body that goes out in one piece.
constexpr size_t kPiece = 64 * 1024;

// The default answer of the polish endpoint: an echo in the form the request asks for.
CloudReply echo_polish(const httplib::Request& request) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so ends in the 400 below.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) {
    return CloudReply::json(400, R"({"error":"bad request"})");
  }
  std::string text = body["text"];
  if (!body.contains("system_prompt")) return CloudReply::json(200, nlohmann::json{{"final_text", text}}.dump());
  // A validation request carries a system prompt too, so it is told from a plain prompt by how its
  // text begins, and this test has to come before the general echo.
  if (text.starts_with("Text A (original): ")) return CloudReply::json(200, R"({"text":"PASS"})");
  return CloudReply::json(200, nlohmann::json{{"text", text}}.dump());
}

}  // namespace

// Polish has no entry among the defaults, because its answer depends on the request: next_reply()
// falls through to echo_polish() unless a test sets a default for it.
FakeCloud::FakeCloud()
    : defaults_{
          {kDictate, CloudReply::json(200, R"({"raw_text":"hello world","final_text":"Hello world.","language":"en"})")},
          {kAuthSignIn, {.status = 200, .body = "<p>Signed in. You can close this page.</p>", .content_type = "text/html"}},
          {kAuthToken, CloudReply::json(200, R"({"status":"pending"})")},
          {kUserStatus, CloudReply::json(200, R"({"config":{}})")},
          {kConfig, CloudReply::json(200, "{}")},
          {kVocabList, CloudReply::json(200, R"({"replacements":[],"terms":[]})")},
          {kVocabAdd, CloudReply::json(200, R"({"id":"1"})")},
          {kVocabDelete, CloudReply::json(200, "{}")},
          {kVersion, CloudReply::json(200, R"({"version":"1.0.21","notes":"","pub_date":"2026-01-01T00:00:00Z","platforms":{}})")},
      },
      server_([this](httplib::Server& server) {
        // The settings page calls the service from its own origin: every
        // answer admits any origin, and the preflight that the Authorization
        // header, a JSON body or a DELETE causes is answered at once.
        server.set_default_headers({{"Access-Control-Allow-Origin", "*"},
                                    {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                                    {"Access-Control-Allow-Methods", "GET, POST, DELETE"}});
        // Preflights never reach answer(), so they use up no scripted reply.
        server.Options(R"(/.*)", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        auto route = [this](const char* endpoint) {
          // The endpoint is captured by value, since the handler outlives this call; the pointer
          // stays good because the names are static constants.
          return [this, endpoint](const httplib::Request& request, httplib::Response& response) {
            answer(endpoint, request, response);
          };
        };
        server.Post("/api/v1/dictate", route(kDictate));
        server.Post("/api/v1/polish", route(kPolish));
        server.Get("/auth/signin", route(kAuthSignIn));
        server.Get("/auth/token", route(kAuthToken));
        server.Get("/api/v1/user/status", route(kUserStatus));
        server.Get("/api/v1/config", route(kConfig));
        server.Get("/api/v1/vocab", route(kVocabList));
        server.Post("/api/v1/vocab", route(kVocabAdd));
        // Whatever the id, a deletion draws on the one queue named by kVocabDelete, with its
        // literal {id}.
        server.Delete(R"(/api/v1/vocab/([^/]+))", route(kVocabDelete));
        server.Get("/version.json", route(kVersion));
      }) {}

void FakeCloud::script(const std::string& endpoint, std::vector<CloudReply> replies) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[endpoint];
  // Appends, so a second call adds to the replies still waiting instead of replacing them.
  queue.insert(queue.end(), replies.begin(), replies.end());
}

void FakeCloud::set_default(const std::string& endpoint, CloudReply reply) {
  std::lock_guard lock(mutex_);
  defaults_[endpoint] = std::move(reply);
}

std::vector<RecordedRequest> FakeCloud::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests()) {
    // The method is not compared: listing and adding words share /api/v1/vocab and come back
    // together.
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// Takes the reply out of the queue under the lock, so two requests at once never get the same
// scripted one; a default is copied and stays for the next request.
CloudReply FakeCloud::next_reply(const std::string& endpoint, const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  if (auto& queue = scripts_[endpoint]; !queue.empty()) {
    CloudReply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
  }
  if (auto found = defaults_.find(endpoint); found != defaults_.end()) return found->second;
  return endpoint == kPolish ? echo_polish(request) : CloudReply::json(404, R"({"error":"not found"})");
}

void FakeCloud::answer(const std::string& endpoint, const httplib::Request& request,
                       httplib::Response& response) {
  CloudReply reply = next_reply(endpoint, request);
  std::this_thread::sleep_for(reply.delay);
  if (reply.drop) {
    LoopbackServer::drop_connection();
    return;
  }
  response.status = reply.status;
  if (!reply.location.empty()) response.set_header("Location", reply.location);
  // A reply without a body delay and with no more length than its body needs no provider; the
  // default length of 0 always passes the second test.
  if (reply.body_delay.count() == 0 && reply.length <= reply.body.size()) {
    response.set_content(reply.body, reply.content_type.c_str());
    return;
  }
  send_in_pieces(reply, response);
}

void FakeCloud::send_in_pieces(const CloudReply& reply, httplib::Response& response) {
  const size_t length = std::max(reply.length, reply.body.size());
  std::optional<size_t> made;  // its place in made_bodies_
  if (reply.length > reply.body.size()) {
    std::lock_guard lock(mutex_);
    // An index and not a pointer, because made_bodies_ may move its elements when another reply
    // adds one.
    made = made_bodies_.size();
    made_bodies_.emplace_back();
  }
  // The head goes out at once; the body follows after the pause.
  response.set_content_provider(
      length, reply.content_type.c_str(),
      [this, reply, length, made](size_t offset, size_t wanted, httplib::DataSink& sink) {
        if (offset == 0) std::this_thread::sleep_for(reply.body_delay);
        // With a body of 10 bytes and a length of 100000, the first piece is those 10 bytes and
        // filler up to 65536, if that much is wanted; the next, at offset 65536, is 34464 bytes of
        // filler. The offset test keeps substr() from throwing past the end.
        std::string piece = offset < reply.body.size() ? reply.body.substr(offset, std::min(wanted, kPiece)) : "";
        piece.resize(std::min(wanted, kPiece), reply.filler);
        bool written = sink.write(piece.data(), piece.size());
        if (made) {
          std::lock_guard lock(mutex_);
          auto& body = made_bodies_[*made];
          if (written) body.sent += piece.size();
          // A failed write ends the body too, so a client that goes away does not leave
          // made_bodies_sent() waiting for the full length.
          body.ended = !written || body.sent == length;
          if (body.ended) made_body_ended_.notify_all();
        }
        return written;
      });
}

std::vector<size_t> FakeCloud::made_bodies_sent() const {
  std::unique_lock lock(mutex_);
  // The wait lets go of the mutex, so the providers can go on counting. After a timeout the counts
  // reached so far are returned; with no made bodies it returns an empty list at once.
  made_body_ended_.wait_for(lock, std::chrono::seconds(5), [&] {
    return std::ranges::all_of(made_bodies_, &MadeBody::ended);
  });
  std::vector<size_t> sent;
  for (const auto& body : made_bodies_) sent.push_back(body.sent);
  return sent;
}

}  // namespace test_support
