#include "engine/native/library_log.h"

#include <fmt/format.h>
#include <ggml.h>
#include <llama.h>
#include <whisper.h>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "core/unicode_text.h"

namespace native_log {
namespace {

// More than an excerpt ever shows (each of its characters takes at most four
// bytes): what a line holds past this is never seen, and is not kept.
constexpr size_t kKeptBytes = 4 * (unicode::kExcerptCharacters + 1);

// The libraries write a line in pieces: a message, then continuations. Each
// thread puts its own together.
struct PendingLine {
  std::string text;
  ggml_log_level level = GGML_LOG_LEVEL_NONE;
};
thread_local PendingLine pending;
// Set while this thread loads a model, until its first informational line is kept.
thread_local bool load_line_wanted = false;

bool worth_keeping(ggml_log_level level) {
  switch (level) {
    case GGML_LOG_LEVEL_WARN:
    case GGML_LOG_LEVEL_ERROR:
      return true;
    case GGML_LOG_LEVEL_INFO:
      return std::exchange(load_line_wanted, false);
    default:
      return false;
  }
}

void end_line() {
  if (!pending.text.empty() && worth_keeping(pending.level)) {
    logging::line(fmt::format("[models] {}", unicode::excerpt(pending.text)));
  }
  pending.text.clear();
}

void append(std::string_view piece) {
  if (pending.text.size() < kKeptBytes) pending.text.append(piece.substr(0, kKeptBytes - pending.text.size()));
}

// A message ends its line with a line feed, and may start with one to end
// the line before it. A line feed inside a message belongs to what it
// quotes (a model's path, a name from its metadata): the excerpt shows it as
// an escape, so that it cannot start a line of its own.
void receive(ggml_log_level level, const char* text, void*) {
  if (!text) return;
  std::string_view piece(text);
  if (level != GGML_LOG_LEVEL_CONT) {
    end_line();  // a message of its own starts a line of its own
    pending.level = level;
  }
  while (piece.starts_with('\n')) {
    end_line();
    piece.remove_prefix(1);
  }
  const bool ends_line = piece.ends_with('\n');
  while (piece.ends_with('\n')) piece.remove_suffix(1);
  append(piece);
  if (ends_line) end_line();
}

}  // namespace

void route() {
  static std::once_flag routed;
  std::call_once(routed, [] {
    // whisper.cpp and llama.cpp each set ggml's callback too (whisper.cpp
    // again at every model load): all three take this one.
    ggml_log_set(receive, nullptr);
    whisper_log_set(receive, nullptr);
    llama_log_set(receive, nullptr);
  });
}

ModelLoad::ModelLoad() {
  route();
  load_line_wanted = true;
}

ModelLoad::~ModelLoad() {
  end_line();
  load_line_wanted = false;
}

}  // namespace native_log
