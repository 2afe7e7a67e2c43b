// Serves the built-in pages under the application's own origin
// (ipc::kScheme://ipc::kHost/...), registered secure (the pages get a secure
// context: clipboard, crypto) and CORS-enabled (module scripts load with
// `crossorigin`). A path not in the table gets 404; no security policy and no
// extra headers are added.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/asset_table.h"

namespace shell::gtk {

// `table` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetTable* table);

}  // namespace shell::gtk
