// A container of one child that asks for exactly the size it is given with
// gtk_widget_set_size_request, whatever its child would like, and gives the
// child all the room it gets. A window the user cannot resize takes the
// natural size of what it holds, and a web view's natural size is the size
// its page was last laid out at: in this bin, the window keeps the size it is
// asked to have, and a page that fills its window follows it.
#pragma once

#include <gtk/gtk.h>

namespace shell::gtk {

GtkWidget* sized_bin_new();

}  // namespace shell::gtk
