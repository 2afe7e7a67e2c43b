// Which X client made a window. The server gives each client a range of
// resource ids: a base of its own in the bits outside the resource id mask,
// which is the same for every client of the server. Each window a client
// makes carries its base, so any of its windows names the client.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

struct ClientIds {
  XID base = 0;
  XID mask = 0;  // the bits a client numbers its own resources with
};

// This connection's own ids, as the server's setup gave them.
ClientIds client_ids(Display* display);

// Whether two resource ids (windows, or a window and a client's base) belong
// to one client. None (0) is nobody's.
bool same_client(XID first, XID second, XID mask);

}  // namespace x11
