/*
 * Defines a GtkBin subclass through three overrides set in class init: both size queries answer
 * zero without asking the child, and allocation hands on the bin's own rectangle.
 */
#include "shell/gtk/sized_bin.h"

namespace shell::gtk {
namespace {

struct SizedBin {
  GtkBin parent;
};

struct SizedBinClass {
  GtkBinClass parent_class;
};

G_DEFINE_TYPE(SizedBin, sized_bin, GTK_TYPE_BIN)

// Nothing of its own: the size request set on it is its size.
void ask_for_nothing(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 0; }

void give_child_all(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  // The bin has no GdkWindow of its own, so the child shares its coordinates and takes the
  // rectangle with no offset.
  if (child && gtk_widget_get_visible(child)) gtk_widget_size_allocate(child, allocation);
}

void sized_bin_class_init(SizedBinClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = ask_for_nothing;
  widget->get_preferred_height = ask_for_nothing;
  widget->size_allocate = give_child_all;
}

void sized_bin_init(SizedBin*) {}

}  // namespace

GtkWidget* sized_bin_new() { return GTK_WIDGET(g_object_new(sized_bin_get_type(), nullptr)); }

}  // namespace shell::gtk
