/*
 * Spawns through GLib and hands the exit callback to a child watch on the default main context,
 * which must run for the child to be reaped.
 */
#include "platform/linux/x11/services/child_process.h"

#include <glib.h>

namespace x11 {

bool launch_detached(const std::vector<std::string>& argv,
                     std::function<void(int wait_status)> on_exit) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The argument list ends at this null; the other pointers borrow from argv.
  args.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                     &pid, &error)) {
    g_error_free(error);
    return false;
  }
  // On the heap because it outlives this call; the watch's destroy notify deletes it.
  auto* callback = new std::function<void(int)>(std::move(on_exit));
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer data) {
        auto* done = static_cast<std::function<void(int)>*>(data);
        g_spawn_close_pid(child);
        if (*done) (*done)(status);
      },
      callback, [](gpointer data) { delete static_cast<std::function<void(int)>*>(data); });
  return true;
}

}  // namespace x11
