// The language model of the local polish pipeline, loaded on demand and kept
// for the life of the process.
#pragma once

#include <memory>
#include <mutex>

#include "core/guarded.h"

namespace polish {

class LlamaBackend;  // the initialised llama.cpp backend (polish_local.cpp)
class LlamaModel;    // a loaded language model (polish_local.cpp)

// Both handles are empty at start and set together by a successful load. The
// two locks are never held together, nor while a model loads or runs.
struct PolishState {
  guarded::Guarded<std::shared_ptr<LlamaBackend>> backend;
  guarded::Guarded<std::shared_ptr<LlamaModel>> model;
  // Held for a load, one at a time: only one llama.cpp backend may live in
  // the process, so a polish that finds no model waits for the load under
  // way instead of failing beside it.
  std::mutex loading;
};

}  // namespace polish
