// The shell's end of the transport to one window's page, apart from the
// webview: which document is shown, the numbering of the pushes sent to it,
// and the making of an Invocation whose reply and channels find their way
// back in order.
//
// Order: replies and channel messages may be produced on any thread; both are
// posted to the main loop, so what a thread sent first reaches the page first.
// A reply carries the number of pushes sent before it, and the page delivers
// it only after those. A channel message for a document that has since been
// replaced is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/app_context.h"
#include "shell/invocation.h"
#include "shell/ipc/protocol.h"

namespace shell {

class PageEndpoint {
 public:
  struct Io {
    // Queues a task on the main loop (any thread).
    std::function<void(std::function<void()>)> post;
    // Hands one numbered push (JSON text) to the page (main thread).
    std::function<void(const std::string& text)> send_push;
  };
  // Hands the envelope of one call to the page; called once, on the main thread.
  using SendReply = std::function<void(const std::string& envelope)>;

  PageEndpoint(std::string label, Io io) : label_(std::move(label)), io_(std::move(io)) {}

  // Main thread: a new document was committed at `uri`.
  void new_document(std::string uri);

  // The window's secret, which only its top document of our own origin is
  // given (by a script of the webview's), and which that page's calls carry.
  const std::string& token() const { return token_; }

  // Main thread: the page the calls come from now, as the shell itself
  // speaks for it (a link it opened).
  Caller caller() const { return {label_, uri_, ipc::is_own_origin(uri_)}; }
  // Main thread: where a page's message comes from. It counts as the
  // application's own page only when the document shown is of our origin and
  // the message carries the window's token: a frame inside the page reaches
  // the same handler, but has no token.
  Caller caller_of(const ipc::Call& call) const;

  // Main thread: the invocation of one call of the current document.
  Invocation invocation(ipc::Call call, SendReply send_reply);

  // Main thread: one push to the current document.
  void push(const nlohmann::ordered_json& push);

  std::uint64_t pushes_sent() const { return pushes_sent_; }

 private:
  std::string label_;
  Io io_;
  std::string token_ = ipc::new_token();
  std::string uri_;
  std::uint64_t document_ = 0;
  std::uint64_t pushes_sent_ = 0;
};

}  // namespace shell
