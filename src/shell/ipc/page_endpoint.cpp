/*
 * Tracks the document shown and its push count, and ties both to the replies and channels of each
 * invocation. Posted tasks hold this, so the endpoint must outlive them.
 */
#include "shell/ipc/page_endpoint.h"

namespace shell {

void PageEndpoint::new_document(std::string uri) {
  uri_ = std::move(uri);
  ++document_;
  pushes_sent_ = 0;
}

Caller PageEndpoint::caller_of(const ipc::Call& call) const {
  Caller from = caller();
  from.own_origin = from.own_origin && call.token == token_;
  return from;
}

Invocation PageEndpoint::invocation(ipc::Call call, SendReply send_reply) {
  Reply reply([this, send_reply = std::move(send_reply)](bool ok, nlohmann::ordered_json value) {
    // The count is read when the task runs, not when the reply is made, so channel messages the
    // same thread posted earlier are included.
    io_.post([this, send_reply, ok, value = std::move(value)] { send_reply(ipc::envelope(ok, value, pushes_sent_)); });
  });
  // The document number is captured rather than the address, because a reload of the same address
  // is a new document too.
  auto open_channel = [this, document = document_](const nlohmann::json& value) -> std::shared_ptr<Channel> {
    auto id = ipc::channel_id(value);
    if (!id) return nullptr;
    return std::make_shared<Channel>([this, document, id = *id](nlohmann::ordered_json message) {
      io_.post([this, document, id, message = std::move(message)] {
        if (document_ == document) push(ipc::channel_push(id, message));
      });
    });
  };
  return Invocation{std::move(call.command), std::move(call.args), label_, std::move(reply), std::move(open_channel),
                    std::move(call.lone_surrogate_keys)};
}

void PageEndpoint::push(const nlohmann::ordered_json& push) {
  io_.send_push(ipc::push_text(++pushes_sent_, push));
}

}  // namespace shell
