// The model libraries' lines through our log, with their callback driven as
// whisper.cpp, llama.cpp and ggml drive it: a message, then continuations.
#include "engine/native/library_log.h"

#include <ggml.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"

namespace {

using Lines = std::vector<std::string>;
using Piece = std::pair<ggml_log_level, std::string>;

constexpr ggml_log_level kInfo = GGML_LOG_LEVEL_INFO;
constexpr ggml_log_level kWarn = GGML_LOG_LEVEL_WARN;
constexpr ggml_log_level kError = GGML_LOG_LEVEL_ERROR;
constexpr ggml_log_level kDebug = GGML_LOG_LEVEL_DEBUG;
constexpr ggml_log_level kCont = GGML_LOG_LEVEL_CONT;

class LibraryLogTest : public testing::Test {
 protected:
  LibraryLogTest() {
    native_log::route();
    ggml_log_get(&callback_, &user_data_);
  }

  // What the log holds once the library wrote these pieces on this thread.
  Lines logged(const std::vector<Piece>& pieces) {
    Lines lines;
    logging::ScopedSink sink{[&](std::string_view line) { lines.emplace_back(line); }};
    write(pieces);
    write({{kError, "\n"}});  // ends whatever the pieces left open
    return lines;
  }

  void write(const std::vector<Piece>& pieces) {
    for (const auto& [level, text] : pieces) callback_(level, text.c_str(), user_data_);
  }

 private:
  ggml_log_callback callback_ = nullptr;
  void* user_data_ = nullptr;
};

TEST_F(LibraryLogTest, WarningsAndErrorsGoThroughTheLogAsExcerptsOnALineEach) {
  const std::string megabyte(1'000'000, 'x');
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    Lines lines;
  } cases[] = {
      {"a line", {{kError, "load: failed to open the file\n"}}, {"[models] load: failed to open the file"}},
      {"a line in pieces", {{kWarn, "load: "}, {kCont, "half"}, {kCont, " done\n"}}, {"[models] load: half done"}},
      {"a message without its line feed, then another",
       {{kWarn, "first"}, {kError, "second\n"}},
       {"[models] first", "[models] second"}},
      {"a line feed that starts a message, and one alone",
       {{kWarn, "open"}, {kCont, "\nnext\n"}, {kCont, "\n"}},
       {"[models] open", "[models] next"}},
      // A line feed inside a message is part of what it quotes: a model's
      // path or a name of its metadata cannot fake a line of the log.
      {"a quoted name that holds a line feed and escapes",
       {{kError, "unknown model architecture: 'x\n[asr] forged \x1b[31m\u202Eok'\n"}},
       {"[models] unknown model architecture: 'x\\u{000A}[asr] forged \\u{001B}[31m\\u{202E}ok'"}},
      {"a megabyte", {{kWarn, megabyte}, {kCont, "\n"}}, {"[models] " + std::string(199, 'x') + "…"}},
      // What helps no user stays out: debug lines, and information outside a load.
      {"information and debugging", {{kInfo, "n_vocab = 51865\n"}, {kDebug, "create_tensor: blk.0\n"}}, {}},
      {"a continuation of information", {{kInfo, "load_tensors: "}, {kCont, "....\n"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(logged(c.pieces), c.lines) << c.what;
}

// Of the information a load writes, its first line (which names the file).
TEST_F(LibraryLogTest, ALoadKeepsItsFirstInformationalLine) {
  Lines lines;
  {
    native_log::ModelLoad load;
    lines = logged({{kInfo, "loading model from '/models/x\n.bin'\n"},
                    {kInfo, "n_vocab = 51865\n"},
                    {kDebug, "create_tensor: blk.0\n"},
                    {kWarn, "no GPU found\n"},
                    {kInfo, "model size = 7.33 MB\n"}});
  }
  EXPECT_EQ(lines, (Lines{"[models] loading model from '/models/x\\u{000A}.bin'", "[models] no GPU found"}));
  {
    native_log::ModelLoad load;
    EXPECT_EQ(logged({{kInfo, "loading model from '/models/y.bin'\n"}}),
              Lines{"[models] loading model from '/models/y.bin'"});
  }
  EXPECT_EQ(logged({{kInfo, "whisper_init_state: kv self size = 0.07 MB\n"}}), Lines{});
}

// Each thread puts its own lines together: pieces of two threads at once
// never mix.
TEST_F(LibraryLogTest, ThreadsPutTheirOwnLinesTogether) {
  Lines lines;
  logging::ScopedSink sink{[&](std::string_view line) { lines.emplace_back(line); }};
  std::promise<void> other_wrote;
  std::promise<void> this_wrote;
  std::thread other([&] {
    write({{kWarn, "other: begun"}});
    other_wrote.set_value();
    this_wrote.get_future().wait();
    write({{kCont, ", ended\n"}});
  });
  other_wrote.get_future().wait();
  write({{kError, "this: begun"}, {kCont, ", ended\n"}});
  this_wrote.set_value();
  other.join();
  EXPECT_EQ(lines, (Lines{"[models] this: begun, ended", "[models] other: begun, ended"}));
}

}  // namespace
