// One window of the application: a GTK toplevel holding one WebKit webview
// with the page of the window, and the page's end of the IPC transport.
//
// Transport: the page posts each call as a JSON text to the script-message
// handler "tarnwick" and gets the envelope back as the reply. The webview the
// message came through is this window's, so the label is known here; the page
// never names it. Calls are accepted only from the committed top document of
// the application's own origin: every frame of a page reaches the handler, so
// the window's token, which a script of ours gives to that document alone,
// must come with each call. Pushes (events, channel messages) are numbered
// per document and handed to the page's bridge with their JSON as a string
// argument, never spliced into script text.
//
// Navigation lock: every navigation (top level or frame) away from our origin
// is cancelled, which also stops a drop of a file or link from replacing the
// page; new-window requests are refused. A link the user opens out of the
// page (a target "_blank" link, or a Ctrl or Shift click) goes to the opener.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/app_context.h"
#include "shell/invocation.h"
#include "shell/ipc/page_endpoint.h"
#include "shell/window.h"

namespace shell::gtk {

class WebviewWindow : public Window {
 public:
  struct Hooks {
    // A page call, with the page it comes from.
    std::function<void(Invocation&&, const Caller&)> on_call;
    // The window's page was replaced by a new document.
    std::function<void(std::string_view label)> on_new_document;
    // Queues work on the main loop (replies and channel messages come back through it).
    std::function<void(std::function<void()>)> post;
    // Besides our own origin, the one origin automation tests may navigate to.
    std::string extra_allowed_origin;
    // Defined on the page's `window` before its scripts run (AppContext::page_values).
    std::vector<std::pair<std::string, std::string>> page_values = {};
  };

  WebviewWindow(const WindowOptions& options, WebKitWebContext* context, bool controlled_by_automation,
                GdkPixbuf* icon, Hooks hooks);
  ~WebviewWindow() override;
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  // Starts loading the window's page.
  void load_page();
  WebKitWebView* webview() const { return webview_; }
  // When the window last took the keyboard focus (or was shown to take it),
  // as a count that grows with each such moment; 0 for never.
  std::uint64_t focused_at() const { return focused_at_; }

  // The token the calls of the window's own page carry.
  const std::string& ipc_token() const { return endpoint_.token(); }

  // Main thread: sends one push to the current document.
  void push(const nlohmann::ordered_json& push) { endpoint_.push(push); }

  // Window
  std::string_view label() const override { return options_.label; }
  void show(bool focus) override;
  void hide() override;
  void borrow_focus() override;
  void return_focus() override;
  bool is_visible() const override;
  bool has_focus() const override;
  void on_page_left(std::function<void()> handler) override;
  std::optional<Point> position() const override;
  std::optional<Size> size() const override;
  void move(Point top_left) override;
  void resize(Size size) override;
  void center() override;
  double scale_factor() const override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  bool is_maximized() const override;
  void start_dragging() override;
  void on_close_requested(std::function<bool()> keep_open) override;
  void request_close() override;

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void page_left();
  // Whether the window manager may give the window the focus, and whether
  // the toolkit takes it when asked.
  void set_takes_focus(bool takes);
  // Maps the window (show, once the window manager has let it go).
  void map(bool focus);
  static gboolean on_property_notify(GtkWidget*, GdkEventProperty* event, gpointer self);
  static gboolean map_at_bound(gpointer self);

  bool navigation_allowed(std::string_view uri) const;
  // Hands a link the user opened out of the page to the opener.
  void open_outside(std::string_view uri);
  void send_push(const std::string& text);

  WindowOptions options_;
  Hooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  // What holds the page in a window the user cannot resize (sized_bin).
  GtkWidget* sized_content_ = nullptr;
  std::function<bool()> keep_open_;
  std::function<void()> page_left_;

  PageEndpoint endpoint_;

  std::uint64_t focused_at_ = 0;

  // While the window borrows the focus: the X window it came from, as the
  // server named it (PointerRoot included); None when it had it already.
  std::optional<unsigned long> focus_lender_;

  // A show that waits until the window manager has done withdrawing the
  // window hidden just before (with the focus or not), and its bound.
  std::optional<bool> show_waiting_;
  guint withdrawal_bound_ = 0;

  // Geometry asked for and not yet confirmed by the window system.
  std::optional<Point> requested_position_;
  std::optional<Size> requested_size_;
};

}  // namespace shell::gtk
