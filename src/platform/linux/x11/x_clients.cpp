/*
 * Compares resource ids by the bits outside the connection's id mask.
 */
#include "platform/linux/x11/x_clients.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

namespace x11 {

ClientIds client_ids(Display* display) {
  const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(display));
  return {setup->resource_id_base, setup->resource_id_mask};
}

// With mask 0x1fffff, 0x2400003 and 0x2400010 both leave 0x2400000: same client.
bool same_client(XID first, XID second, XID mask) {
  return first != 0 && second != 0 && (first & ~mask) == (second & ~mask);
}

}  // namespace x11
