// The Tarnwick cloud service as tests see it: a real HTTP server on
// 127.0.0.1 that serves every endpoint of the service, answers each one
// from a script of replies, and records every request (a page's CORS
// preflights among them, as OPTIONS). It stops with the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "store/http_get.h"
#include "support/loopback_server.h"

namespace test_support {

// One scripted answer.
struct CloudReply {
  int status = 200;
  std::string body = {};
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};       // before the reply head
  std::chrono::milliseconds body_delay{0};  // after the head, before the body
  bool drop = false;                        // close the connection, no reply at all
  std::string location = {};                // sent as Location (for a redirect status)
  // A body longer than `body`: `body`, then `filler` up to this many bytes,
  // made piece by piece as it goes out, so that a test holds none of it.
  size_t length = 0;
  char filler = 'x';

  static CloudReply json(int status, std::string body) { return {.status = status, .body = std::move(body)}; }
  static CloudReply dropped() { return {.drop = true}; }
};

class FakeCloud {
 public:
  // Endpoints, named by method and path as in script().
  static constexpr const char* kDictate = "POST /api/v1/dictate";
  static constexpr const char* kPolish = "POST /api/v1/polish";
  static constexpr const char* kAuthSignIn = "GET /auth/signin";  // the page a browser opens
  static constexpr const char* kAuthToken = "GET /auth/token";
  static constexpr const char* kUserStatus = "GET /api/v1/user/status";
  static constexpr const char* kConfig = "GET /api/v1/config";
  static constexpr const char* kVocabList = "GET /api/v1/vocab";
  static constexpr const char* kVocabAdd = "POST /api/v1/vocab";
  static constexpr const char* kVocabDelete = "DELETE /api/v1/vocab/{id}";
  static constexpr const char* kVersion = "GET /version.json";

  FakeCloud();

  std::string base_url() const { return server_.base_url(); }
  int port() const { return server_.port(); }

  // The endpoint's next answers, in order; once they are used up it answers
  // with its default. Polish echoes: a preset request gets {"final_text": text},
  // a prompt request {"text": text}, a validation {"text": "PASS"}.
  void script(const std::string& endpoint, std::vector<CloudReply> replies);
  void set_default(const std::string& endpoint, CloudReply reply);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // For replies still held back by a delay: waits until `count` requests are in.
  std::vector<RecordedRequest> wait_for_requests(size_t count) const { return server_.wait_for_requests(count); }
  // The requests of one path (without the query).
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

  // How much of each made body (see CloudReply::length) went out before its
  // reply ended: all of it, or less when the client went away first. In the
  // order of the replies; waits up to five seconds for those still going out.
  std::vector<size_t> made_bodies_sent() const;

 private:
  // The cloud client reaches this service over plain http, as in a test run of the program.
  http::ScopedPlainHttpToThisMachine plain_http_;

  CloudReply next_reply(const std::string& endpoint, const httplib::Request& request);
  void answer(const std::string& endpoint, const httplib::Request& request, httplib::Response& response);

  struct MadeBody {
    size_t sent = 0;
    bool ended = false;
  };
  // Sends `reply`'s body in pieces, after its body delay; a made body is noted in made_bodies_.
  void send_in_pieces(const CloudReply& reply, httplib::Response& response);

  mutable std::mutex mutex_;
  mutable std::condition_variable made_body_ended_;
  std::vector<MadeBody> made_bodies_;
  std::map<std::string, std::deque<CloudReply>> scripts_;
  std::map<std::string, CloudReply> defaults_;
  LoopbackServer server_;  // last: it stops first, while the scripts still exist
};

}  // namespace test_support
