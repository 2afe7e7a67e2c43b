// What whisper.cpp, llama.cpp and their ggml write goes through our log, as
// lines tagged "[models]", each an excerpt: a model's path and its metadata
// (a downloaded file's own texts) are outside text. Of what they write, only
// what helps a user is kept: their warnings and errors, and of the rest one
// line for each model load, the first (it names the file).
#pragma once

namespace native_log {

// Sets the libraries' log callbacks, once for the process: start-up calls it
// before any other thread runs, and each model load makes sure of it.
void route();

// While it lives, this thread loads a model: the first informational line the
// libraries write on it is kept.
class ModelLoad {
 public:
  ModelLoad();
  ~ModelLoad();
  ModelLoad(const ModelLoad&) = delete;
  ModelLoad& operator=(const ModelLoad&) = delete;
};

}  // namespace native_log
