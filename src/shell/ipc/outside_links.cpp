/*
 * Judges a click by its button and modifiers; Alt or Meta overrules whatever would allow it.
 */
#include "shell/ipc/outside_links.h"

namespace shell::ipc {

bool opens_outside(const NavigationRequest& request) {
  if (!request.link_clicked || request.button != 1 || request.alt || request.meta) return false;
  return request.new_window || request.ctrl || request.shift;
}

}  // namespace shell::ipc
