#include "shell/gtk/webview_window.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "shell/gtk/sized_bin.h"
#include "shell/ipc/outside_links.h"
#include "shell/ipc/protocol.h"

namespace shell::gtk {

namespace {

// Answers one call with the envelope: the value is made in the script context
// the message came in, and the reply released. Once, on the main thread.
PageEndpoint::SendReply reply_sender(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return [reply, context](const std::string& envelope) {
    JSCValue* value = jsc_value_new_from_json(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
}

WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
  // Both pages work while their windows are hidden (the recorder pastes with
  // short waits); WebKit would otherwise slow their timers to once a second.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "HiddenPageDOMTimerThrottling") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
  return settings;
}

std::string js_string(std::string_view text) { return nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/true); }

// Tells the page its window's label, the application's page values and
// (once, to the bridge) the token its calls carry, before any of its scripts
// run; only in the top frame of our own origin.
WebKitUserScript* page_script(std::string_view label, std::string_view token,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  auto source = fmt::format("Object.defineProperty(window, '__tarnwickWindowLabel', {{value: {}}});", js_string(label));
  source += fmt::format(
      "(() => {{ let token = {}; Object.defineProperty(window, '__tarnwickTakeIpcToken', "
      "{{value: () => {{ const taken = token; token = ''; return taken; }}}}); }})();",
      js_string(token));
  for (const auto& [name, value] : values) {
    source += fmt::format("Object.defineProperty(window, {}, {{value: {}}});", js_string(name), js_string(value));
  }
  auto own_pages = fmt::format("{}://{}/*", ipc::kScheme, ipc::kHost);
  const char* allow[] = {own_pages.c_str(), nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

ipc::NavigationRequest request_of(WebKitNavigationAction* action, WebKitPolicyDecisionType type) {
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  return {
      .link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .button = webkit_navigation_action_get_mouse_button(action),
      .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
      .shift = (modifiers & GDK_SHIFT_MASK) != 0,
      .alt = (modifiers & GDK_MOD1_MASK) != 0,
      .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
  };
}

// X11 compositors draw shadows of their own; those that draw them under every
// window (compton, picom) leave out a window that asks with this hint.
void ask_for_no_shadow(GtkWidget* window, gpointer) {
  const long none = 0;
  gdk_property_change(gtk_widget_get_window(window), gdk_atom_intern_static_string("_COMPTON_SHADOW"),
                      gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(&none), 1);
}

// Lists WM_TAKE_FOCUS among the window's protocols, or not. The toolkit lists
// it for every window; one that takes no input and lists it is "globally
// active" (it takes the focus itself when the window manager asks it to),
// and some window managers (awesome) focus such a window at its map and wait
// for it to take the focus, which it then does not: the keys go nowhere.
// Without it the window is one that takes no input at all, and is left
// unfocused.
void offer_take_focus(GdkWindow* window, bool offer) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const Atom take_focus = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "WM_TAKE_FOCUS");
  std::vector<Atom> wanted;
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(display, GDK_WINDOW_XID(window), &protocols, &count)) {
    std::copy_if(protocols, protocols + count, std::back_inserter(wanted), [&](Atom each) { return each != take_focus; });
    XFree(protocols);
  }
  if (offer) wanted.push_back(take_focus);
  XSetWMProtocols(display, GDK_WINDOW_XID(window), wanted.data(), static_cast<int>(wanted.size()));
}

// How long a show waits for the window manager to let the window it hid go.
constexpr guint kWithdrawalBoundMs = 500;

// Whether the window manager has yet to let go of a window we hid: it still
// names the window's state as shown or iconic. Until it has, a map of the
// window may be taken for the window it is done with and get lost.
bool withdrawal_pending(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  const Atom wm_state = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  int status = XGetWindowProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), wm_state, 0, 1, False,
                                  wm_state, &type, &format, &items, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  bool pending = status == Success && type == wm_state && format == 32 && items == 1 && data &&
                 *reinterpret_cast<long*>(data) != WithdrawnState;
  if (data) XFree(data);
  return pending;
}

// Whether `window` is `ancestor` or lies inside it.
bool inside(Display* display, ::Window window, ::Window ancestor) {
  // A window tree is shallow; the bound only guards against one that
  // changes while it is walked.
  for (int depth = 0; depth < 64 && window != None && window != PointerRoot; ++depth) {
    if (window == ancestor) return true;
    ::Window root = None, parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    window = parent;
  }
  return false;
}

// The order in which windows took the keyboard focus (main thread).
std::uint64_t focus_count = 0;

}  // namespace

WebviewWindow::WebviewWindow(const WindowOptions& options, WebKitWebContext* context, bool controlled_by_automation,
                             GdkPixbuf* icon, Hooks hooks)
    : options_(options),
      hooks_(std::move(hooks)),
      endpoint_(options.label, {.post = hooks_.post, .send_push = [this](const std::string& text) { send_push(text); }}) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  auto signal = fmt::format("script-message-with-reply-received::{}", ipc::kHandlerName);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, ipc::kHandlerName.data(), nullptr);
  WebKitUserScript* script = page_script(options_.label, endpoint_.token(), hooks_.page_values);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = page_settings();
  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          manager, "settings", settings, "is-controlled-by-automation",
                                          controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect_swapped(webview_, "close", G_CALLBACK(+[](WebviewWindow* self) { self->request_close(); }), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, options_.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(options_.size.width), static_cast<int>(options_.size.height));
  gtk_window_set_resizable(window, options_.resizable);
  // A window the user cannot resize takes the size of what it holds: the
  // page in a bin of the size asked for.
  GtkWidget* content = GTK_WIDGET(webview_);
  if (!options_.resizable) {
    sized_content_ = sized_bin_new();
    gtk_widget_set_size_request(sized_content_, static_cast<int>(options_.size.width),
                                static_cast<int>(options_.size.height));
    gtk_container_add(GTK_CONTAINER(sized_content_), content);
    gtk_widget_show(content);
    content = sized_content_;
  }
  gtk_window_set_decorated(window, options_.decorations);
  gtk_window_set_keep_above(window, options_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options_.skip_taskbar);
  gtk_window_set_focus_on_map(window, options_.focus_on_map);
  gtk_window_set_accept_focus(window, options_.accept_focus);
  if (!options_.shadow) g_signal_connect(window_, "realize", G_CALLBACK(ask_for_no_shadow), nullptr);
  if (options_.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (icon) gtk_window_set_icon(window, icon);
  if (options_.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webview_, &clear);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(window_, "property-notify-event", G_CALLBACK(on_property_notify), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  // The user leaves the page. The page itself is not told of every way:
  // WebKitGTK sends it no visibilitychange when the window manager unmaps
  // the window for another desktop, nor, of course, for a loss of focus. The
  // toplevel's own events tell them all (several for one leave).
  g_signal_connect_swapped(window_, "hide", G_CALLBACK(+[](WebviewWindow* self) { self->page_left(); }), this);
  auto left = +[](GtkWidget*, GdkEvent*, WebviewWindow* self) {
    self->page_left();
    return FALSE;
  };
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(left), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(left), this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, WebviewWindow* self) {
                     if (event->changed_mask & event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) self->page_left();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, WebviewWindow* self) {
                     self->focused_at_ = ++focus_count;
                     return FALSE;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), content);
  gtk_widget_show(content);
}

WebviewWindow::~WebviewWindow() {
  // Whoever set the handler may be gone already.
  page_left_ = nullptr;
  if (withdrawal_bound_) g_source_remove(withdrawal_bound_);
  if (window_) gtk_widget_destroy(window_);
}

void WebviewWindow::load_page() { webkit_web_view_load_uri(webview_, ipc::page_uri(options_.page).c_str()); }

// --- transport -------------------------------------------------------------

gboolean WebviewWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  auto send_reply = reply_sender(reply, jsc_value_get_context(value));
  std::expected<ipc::Call, std::string> call = std::unexpected(std::string("the message is not a command call"));
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    call = ipc::parse_call(text);
    g_free(text);
  }
  if (!call) {
    // The page hears why; the log says it too, since what the call was to
    // do (a paste of a long text, say) then does not happen.
    logging::line(fmt::format("[ipc] refused a call of the {} window: {}", window->label(), call.error()));
    send_reply(ipc::envelope(false, call.error(), window->endpoint_.pushes_sent()));
    return TRUE;
  }
  Caller caller = window->endpoint_.caller_of(*call);
  window->hooks_.on_call(window->endpoint_.invocation(std::move(*call), std::move(send_reply)), caller);
  return TRUE;
}

void WebviewWindow::send_push(const std::string& text) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "text", "s", text.c_str());
  webkit_web_view_call_async_javascript_function(webview_, "window.__tarnwickIpc.push(text)", -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

// --- navigation lock -------------------------------------------------------

bool WebviewWindow::navigation_allowed(std::string_view uri) const {
  if (ipc::is_own_origin(uri)) return true;
  const auto& extra = hooks_.extra_allowed_origin;
  return !extra.empty() && uri.starts_with(extra) &&
         (uri.size() == extra.size() || uri[extra.size()] == '/');
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && window->navigation_allowed(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (ipc::opens_outside(request_of(action, type))) {
    window->open_outside(target);
  } else {
    logging::line(fmt::format("[shell] {}: refused {} to {}", window->options_.label,
                              type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window" : "a navigation",
                              unicode::excerpt(target)));
  }
  return TRUE;
}

void WebviewWindow::open_outside(std::string_view uri) {
  auto log_refusal = [label = options_.label, uri = std::string(uri)](const std::string& envelope) {
    auto answer = nlohmann::json::parse(envelope, nullptr, /*allow_exceptions=*/false);
    if (answer.is_object() && answer.value("ok", false)) return;
    const auto& reason = answer.is_object() ? answer["value"] : answer;
    logging::line(fmt::format("[shell] {}: the link to {} was not opened: {}", label, unicode::excerpt(uri),
                              reason.is_string() ? reason.get<std::string>() : json_text::dump(reason)));
  };
  ipc::Call call{std::string(ipc::kOpenUrlCommand), {{"url", uri}}};
  hooks_.on_call(endpoint_.invocation(std::move(call), log_refusal), endpoint_.caller());
}

void WebviewWindow::on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<WebviewWindow*>(self);
  const char* uri = webkit_web_view_get_uri(webview);
  window->endpoint_.new_document(uri ? uri : "");
  // Whatever the page before needed the keys for is gone with it.
  window->return_focus();
  window->hooks_.on_new_document(window->options_.label);
  window->page_left();
}

void WebviewWindow::page_left() {
  if (page_left_) page_left_();
}

void WebviewWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  logging::line(fmt::format("[shell] {}: the page's process ended ({}); loading the page again",
                            window->options_.label,
                            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed"));
  window->load_page();
}

// --- window ----------------------------------------------------------------

gboolean WebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebviewWindow*>(self)->request_close();
  return TRUE;  // never destroyed
}

void WebviewWindow::request_close() {
  if (!keep_open_ || !keep_open_()) hide();
}

gboolean WebviewWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  if (window->requested_position_ == Point{double(event->x), double(event->y)}) window->requested_position_.reset();
  if (window->requested_size_ == Size{double(event->width), double(event->height)}) window->requested_size_.reset();
  return FALSE;
}

void WebviewWindow::set_takes_focus(bool takes) {
  gtk_widget_realize(window_);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), takes);
  offer_take_focus(gtk_widget_get_window(window_), takes);
}

void WebviewWindow::show(bool focus) {
  if (show_waiting_) {
    *show_waiting_ |= focus;
    return;
  }
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gtk_widget_get_visible(window_) && gdk_window && withdrawal_pending(gdk_window)) {
    // Hidden a moment ago: the window manager is still letting it go. The
    // conventions have a client wait for that before it maps the window
    // again; some window managers (IceWM) lose a map that comes sooner.
    show_waiting_ = focus;
    withdrawal_bound_ = g_timeout_add(kWithdrawalBoundMs, map_at_bound, this);
    return;
  }
  map(focus);
}

gboolean WebviewWindow::on_property_notify(GtkWidget*, GdkEventProperty* event, gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  if (window->show_waiting_ && event->atom == gdk_atom_intern_static_string("WM_STATE") &&
      !withdrawal_pending(event->window)) {
    g_source_remove(std::exchange(window->withdrawal_bound_, 0));
    window->map(*std::exchange(window->show_waiting_, std::nullopt));
  }
  return FALSE;
}

gboolean WebviewWindow::map_at_bound(gpointer self) {
  auto* window = static_cast<WebviewWindow*>(self);
  window->withdrawal_bound_ = 0;  // removed by returning
  window->map(*std::exchange(window->show_waiting_, std::nullopt));
  return G_SOURCE_REMOVE;
}

void WebviewWindow::map(bool focus) {
  GtkWindow* window = GTK_WINDOW(window_);
  if (focus) {
    focused_at_ = ++focus_count;
    focus_lender_.reset();
    set_takes_focus(options_.accept_focus);
    gtk_widget_show(window_);
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gtk_widget_get_window(window_)));
    return;
  }
  if (!gtk_widget_get_visible(window_)) {
    // Mapped without taking the focus from the window in front. Some window
    // managers honour focus-on-map off; others focus every new window that
    // takes input, as its hints say when they manage it, or ask one that
    // takes it itself to. So it is mapped as a window that takes no input,
    // clicks into it included, until it borrows the focus.
    gtk_window_set_focus_on_map(window, FALSE);
    set_takes_focus(false);
  }
  gtk_widget_show(window_);
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) gdk_window_raise(gdk_window);
  gtk_window_set_focus_on_map(window, options_.focus_on_map);
}

void WebviewWindow::borrow_focus() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window || !gtk_widget_get_visible(window_)) return;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window own = GDK_WINDOW_XID(gdk_window);
  gdk_x11_display_error_trap_push(gdk_display);
  ::Window focus = None;
  int revert_to = 0;
  XGetInputFocus(display, &focus, &revert_to);
  if (!focus_lender_) focus_lender_ = inside(display, focus, own) ? None : focus;
  set_takes_focus(true);
  // Taken by the window itself: a window manager gives no focus to a window
  // that takes none when it was clicked, and some (dwm) answer a request for
  // it only by marking the window urgent. It answers the user's action of a
  // moment ago (the click that opened the search field), whose time the page
  // does not pass on.
  XSetInputFocus(display, own, RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

void WebviewWindow::return_focus() {
  if (!focus_lender_) return;
  const ::Window lender = *std::exchange(focus_lender_, std::nullopt);
  set_takes_focus(false);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  gdk_x11_display_error_trap_push(gdk_display);
  ::Window focus = None;
  int revert_to = 0;
  XGetInputFocus(display, &focus, &revert_to);
  // The user may have gone to another window meanwhile: that one keeps it.
  // A lender gone since is no error: the focus then stays.
  if (lender != None && inside(display, focus, GDK_WINDOW_XID(gdk_window))) {
    XSetInputFocus(display, lender, RevertToParent, CurrentTime);
  }
  // Applied before anything else is sent to the server on any connection:
  // the paste's keys come next.
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

void WebviewWindow::hide() {
  if (withdrawal_bound_) g_source_remove(std::exchange(withdrawal_bound_, 0));
  show_waiting_.reset();
  // Given back before the window goes, or the window manager would choose
  // where the focus goes.
  return_focus();
  gtk_widget_hide(window_);
}

bool WebviewWindow::is_visible() const { return gtk_widget_get_visible(window_) || show_waiting_.has_value(); }

bool WebviewWindow::has_focus() const { return gtk_window_is_active(GTK_WINDOW(window_)); }

void WebviewWindow::on_page_left(std::function<void()> handler) { page_left_ = std::move(handler); }

std::optional<Point> WebviewWindow::position() const {
  if (requested_position_) return requested_position_;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return Point{double(x), double(y)};
}

std::optional<Size> WebviewWindow::size() const {
  if (requested_size_) return requested_size_;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  if (width <= 0 || height <= 0) return std::nullopt;
  return Size{double(width), double(height)};
}

void WebviewWindow::move(Point top_left) {
  auto clamp = [](double value) { return std::isfinite(value) ? std::clamp(std::round(value), -32768.0, 32767.0) : 0.0; };
  Point rounded{clamp(top_left.x), clamp(top_left.y)};
  requested_position_ = rounded;
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(rounded.x), static_cast<int>(rounded.y));
}

void WebviewWindow::resize(Size size) {
  // X11 sizes are 16-bit; anything else (a page's height of 1e308) is clamped.
  auto clamp = [](double value) { return std::isfinite(value) ? std::clamp(std::round(value), 1.0, 32767.0) : 1.0; };
  Size rounded{clamp(size.width), clamp(size.height)};
  requested_size_ = rounded;
  auto width = static_cast<int>(rounded.width), height = static_cast<int>(rounded.height);
  if (sized_content_) gtk_widget_set_size_request(sized_content_, width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void WebviewWindow::center() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  auto current = size();
  if (!monitor || !current) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  move({area.x + (area.width - current->width) / 2, area.y + (area.height - current->height) / 2});
}

double WebviewWindow::scale_factor() const { return gtk_widget_get_scale_factor(window_); }

void WebviewWindow::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }
void WebviewWindow::maximize() { gtk_window_maximize(GTK_WINDOW(window_)); }
void WebviewWindow::unmaximize() { gtk_window_unmaximize(GTK_WINDOW(window_)); }
bool WebviewWindow::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(window_)); }

void WebviewWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  requested_position_.reset();
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void WebviewWindow::on_close_requested(std::function<bool()> keep_open) { keep_open_ = std::move(keep_open); }

}  // namespace shell::gtk
