// The cloud dictation in the form the history's retry takes it, so the
// command table passes it in one line:
//   history::retry_history(database, id, history_cloud::dictate);
#pragma once

#include <cstdint>
#include <vector>

#include "store/history.h"

namespace history_cloud {

// cloud::dictate_opus with the history's request and answer types.
errors::Result<history::DictationAnswer> dictate(std::vector<uint8_t> audio,
                                                 const history::DictationRequest& request);

}  // namespace history_cloud
