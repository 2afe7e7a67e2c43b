#include "app/x11_session.h"

namespace app {

std::unique_ptr<X11Session> X11Session::open(shell::App& app) {
  auto connection = x11::Connection::open();
  if (!connection) return nullptr;
  return std::unique_ptr<X11Session>(new X11Session(app, std::move(connection)));
}

X11Session::X11Session(shell::App& app, std::unique_ptr<x11::Connection> connection)
    : connection_(std::move(connection)),
      grabs_(*connection_),
      // The name of the tray item on the session bus.
      trays_("tarnwick"),
      services_(connection_.get(), &grabs_),
      desktop_(app, {grabs_, trays_, services_}) {}

}  // namespace app
