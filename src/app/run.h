// Start-up: the order in which the program comes to life, and how it fails.
//
//   1. the application context from the built-in configuration (constant
//      data, which the plugins read) and the shell's application builder;
//      a second start of the program ends here, once the copy that runs has
//      been asked to show its settings window;
//   2. the plugins, in their fixed order;
//   3. the database (a failure ends the process before any window exists),
//      then what the last run left in the middle of a write (leftovers.h);
//   4. the shared records: Database, RecordingState, empty PolishState;
//   5. the command dispatcher with the desktop integration, and the setup
//      hook (hotkeys, tray, the settings window on a first run);
//   6. the shell's event loop with the context and the pages: windows
//      created hidden, the setup hook once, then page calls. It never
//      returns; the process ends through `exit`.
#pragma once

#include <functional>

#include "app_config/configuration.h"
#include "core/errors.h"
#include "shell/app_context.h"

namespace app {

[[noreturn]] void run(int argc, char** argv);

// The context, or the end of the process: a build that fails (or throws)
// writes that the generated context failed during its creation and exits 101.
app_config::ApplicationContext build_context_or_exit(
    const std::function<errors::Result<app_config::ApplicationContext>()>& build);

// The environment variable whose value the pages get as their cloud service's
// base URL, in a program started for a test only (and used only when it is a
// plain http address on the loopback).
inline constexpr const char* kPageCloudBaseVariable = "TARNWICK_PAGE_CLOUD_BASE";

// What the shell is started with, from the application's context and pages;
// `test_run` when the program was started for a test.
shell::AppContext shell_context(const app_config::ApplicationContext& context, shell::AssetTable pages,
                                bool test_run);

}  // namespace app
