#include "platform/linux/x11/gtk/clipboard_read.h"

#include <X11/Xatom.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace x11 {
namespace {

using namespace std::chrono_literals;

// How often a waiting read asks the owner for its list of targets. An owner
// that serves one requestor at a time is free between two transfers to
// another until that one asks again (a clipboard manager polling every 50 ms):
// a question every few milliseconds finds that moment first most times.
constexpr auto kProbeEvery = 5ms;
// A text that arrives broken is asked for again this many times at most.
constexpr int kBrokenTransfersAtMost = 3;
// The properties of our window the owners' answers go to, used in turn: each
// request has its own, so that an answer tells which request it is for.
constexpr int kTextProperties = 64;
constexpr int kProbeProperties = 8;

// The text forms asked for, in this order, as the toolkit asks.
constexpr std::array<const char*, 3> kTextForms = {"UTF8_STRING", "COMPOUND_TEXT", "STRING"};

using Done = std::function<void(errors::Result<std::string>)>;

// A property's value as taken from our window.
struct Value {
  Atom type = None;  // None: there was no such property
  int format = 0;
  std::string bytes;
  bool too_large = false;  // beyond any cap: not read
};

// A text arriving in parts (INCR) into a property of our window: each part is
// taken as it comes, which deletes it and so asks the owner for the next; an
// empty part ends it. Parts nobody waits for any more are taken all the same:
// an owner that serves one requestor at a time serves nobody else until its
// transfer ends.
struct Transfer {
  bool for_read = false;
  Atom form = None;
  std::string text{};
  bool broken = false;  // a part was written over before it was taken
};

struct Read {
  Time time = CurrentTime;  // carried by each of its requests, and echoed in each answer
  std::chrono::milliseconds bound;
  size_t cap;
  std::vector<Done> waiting;
  size_t form = 0;          // index into kTextForms
  Atom asked_into = None;   // the property the latest request for the text names
  Atom probed_into = None;  // the property of the questions asked since
  bool answered = false;    // the latest request for the text was answered
  bool owner_answered_probe = false;
  bool parts_arrived = false;
  int broken_transfers = 0;
  guint silence_timer = 0;
  guint probe_timer = 0;
};

class SelectionReader {
 public:
  static SelectionReader& get() {
    static SelectionReader* reader = new SelectionReader();  // lives as long as the process: owners may answer late
    return *reader;
  }

  void read(std::chrono::milliseconds bound, size_t cap, Done done) {
    if (read_) {
      read_->waiting.push_back(std::move(done));
      return;
    }
    read_ = std::make_unique<Read>();
    read_->bound = bound;
    read_->cap = std::min(cap, kClipboardTextCap);
    read_->waiting.push_back(std::move(done));
    // Selected again: the toolkit sending us a text in parts (a page's copy)
    // selects the events of our window anew.
    XSelectInput(display_, window_, PropertyChangeMask);
    // Distinct per read, so that a late answer to an earlier read is told.
    read_->time = std::max<Time>(server_time(), last_time_ + 1);
    last_time_ = read_->time;
    restart_silence();
    ask_for_text();
  }

 private:
  SelectionReader() : gdk_display_(gdk_display_get_default()), display_(gdk_x11_display_get_xdisplay(gdk_display_)) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // Never destroyed: an owner that writes its late answer to a window that
    // is gone gets an error, which ends a program that keeps Xlib's default.
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                            CWEventMask, &attributes);
    std::vector<std::string> names = {"CLIPBOARD", "TARGETS", "INCR", "TARNWICK_CLIPBOARD_TIME"};
    names.insert(names.end(), kTextForms.begin(), kTextForms.end());
    for (int i = 0; i < kTextProperties; ++i) names.push_back(fmt::format("TARNWICK_CLIPBOARD_{}", i));
    for (int i = 0; i < kProbeProperties; ++i) names.push_back(fmt::format("TARNWICK_CLIPBOARD_TARGETS_{}", i));
    std::vector<char*> pointers;
    for (std::string& name : names) pointers.push_back(name.data());
    std::vector<Atom> atoms(names.size());
    XInternAtoms(display_, pointers.data(), static_cast<int>(pointers.size()), False, atoms.data());
    auto next = atoms.begin();
    for (Atom* each : {&clipboard_, &targets_, &incr_, &time_property_}) *each = *next++;
    forms_.assign(next, next + kTextForms.size());
    next += kTextForms.size();
    text_properties_.assign(next, next + kTextProperties);
    probe_properties_.assign(next + kTextProperties, atoms.end());
    gdk_window_add_filter(nullptr, &SelectionReader::filter, this);
  }

  // A server time, from a change of a property of our window.
  Time server_time() {
    const unsigned char byte = 't';
    XChangeProperty(display_, window_, time_property_, XA_STRING, 8, PropModeReplace, &byte, 1);
    XEvent event;
    struct Wanted {
      Window window;
      Atom property;
    } wanted{window_, time_property_};
    XIfEvent(
        display_, &event,
        [](Display*, XEvent* event, XPointer arg) -> Bool {
          const auto& wanted = *reinterpret_cast<Wanted*>(arg);
          return event->type == PropertyNotify && event->xproperty.window == wanted.window &&
                 event->xproperty.atom == wanted.property;
        },
        reinterpret_cast<XPointer>(&wanted));
    return event.xproperty.time;
  }

  // Asks for the text anew, into a property no transfer uses.
  void ask_for_text() {
    Read& read = *read_;
    do {
      read.asked_into = text_properties_[next_text_property_++ % kTextProperties];
    } while (transfers_.contains(read.asked_into) && transfers_.size() < text_properties_.size());
    read.probed_into = probe_properties_[next_probe_property_++ % kProbeProperties];
    read.answered = false;
    XConvertSelection(display_, clipboard_, forms_[read.form], read.asked_into, window_, read.time);
    XFlush(display_);
    if (!read.probe_timer) {
      read.probe_timer = g_timeout_add(static_cast<guint>(kProbeEvery.count()), &SelectionReader::probe, this);
    }
  }

  static gboolean probe(gpointer data) {
    auto& self = *static_cast<SelectionReader*>(data);
    Read& read = *self.read_;  // the timer ends with its read
    if (read.answered) {
      read.probe_timer = 0;
      return G_SOURCE_REMOVE;
    }
    XConvertSelection(self.display_, self.clipboard_, self.targets_, read.probed_into, self.window_, read.time);
    XFlush(self.display_);
    return G_SOURCE_CONTINUE;
  }

  void restart_silence() {
    if (read_->silence_timer) g_source_remove(read_->silence_timer);
    read_->silence_timer = g_timeout_add(static_cast<guint>(read_->bound.count()), &SelectionReader::silent, this);
  }

  static gboolean silent(gpointer data) {
    auto& self = *static_cast<SelectionReader*>(data);
    Read& read = *self.read_;
    read.silence_timer = 0;  // removed by returning
    const auto bound = read.bound.count();
    self.finish(errors::fail(
        read.parts_arrived ? fmt::format("the program that holds the clipboard stopped answering for {} ms while its "
                                         "text arrived in parts",
                                         bound)
        : read.owner_answered_probe
            ? fmt::format("the program that holds the clipboard answered, but did not send its text within {} ms",
                          bound)
            : fmt::format("the program that holds the clipboard did not answer within {} ms", bound)));
    return G_SOURCE_REMOVE;
  }

  // Sees the X server's events before the toolkit does.
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto& self = *static_cast<SelectionReader*>(data);
    const XEvent& event = *static_cast<XEvent*>(xevent);
    if (event.type == SelectionNotify && event.xselection.requestor == self.window_ &&
        event.xselection.selection == self.clipboard_) {
      self.answered(event.xselection);
      return GDK_FILTER_REMOVE;
    }
    if (event.type == PropertyNotify && event.xproperty.window == self.window_ &&
        event.xproperty.state == PropertyNewValue && self.transfers_.contains(event.xproperty.atom)) {
      self.part_arrived(event.xproperty.atom);
      return GDK_FILTER_REMOVE;
    }
    // The deletions of our properties go on to the toolkit, which may be the
    // owner sending us a text in parts (a page's copy).
    return GDK_FILTER_CONTINUE;
  }

  void answered(const XSelectionEvent& answer) {
    Read* read = read_ && answer.time == read_->time ? read_.get() : nullptr;
    if (answer.target == targets_) {
      // Our question came after the request for the text, and the owner
      // answers in order: it dropped that request.
      if (read && !read->answered && answer.property == read->probed_into) {
        read->owner_answered_probe = true;
        ask_for_text();
      }
      // The list stays on our window, overwritten by the next: deleting it
      // would push along another requestor's transfer at an owner that takes
      // any deletion on a window it watches for the next part's request.
      return;
    }
    if (answer.property == None) {
      if (read && !read->answered && answer.target == forms_[read->form]) next_form();
      return;
    }
    const bool awaited = read && !read->answered && answer.property == read->asked_into;
    Value value = take(answer.property);
    if (awaited) {
      read->answered = true;
      restart_silence();
    }
    if (value.type == incr_) {
      transfers_[answer.property] = Transfer{.for_read = awaited};
      return;
    }
    // The owner wrote to the property again after it answered: the answer
    // was the first of its text's parts, in place of the announcement that
    // the text comes in parts (an owner that serves one requestor at a time
    // takes another requestor's deletion for ours). Its parts are taken to
    // the end, and the text asked for again.
    if (written_again(answer.property)) {
      transfers_[answer.property] = Transfer{.for_read = awaited, .broken = true};
      return;
    }
    if (awaited) take_text(value.type, value.format, std::move(value.bytes), value.too_large);
  }

  void part_arrived(Atom property) {
    Transfer& transfer = transfers_[property];
    Value part = take(property);
    if (part.type == None) {
      // Taken already: the owner wrote this part over the one before.
      transfer.broken = true;
      return;
    }
    if (!part.bytes.empty() || part.too_large) {
      if (!transfer.for_read) return;
      if (part.too_large || transfer.text.size() + part.bytes.size() > read_->cap) return finish_too_large();
      transfer.form = part.type;
      transfer.text += part.bytes;
      read_->parts_arrived = true;
      return restart_silence();
    }
    // The empty part ends it. A new value of the property still to come means
    // the owner wrote ahead of our takes, each part over the one before.
    Transfer done = std::move(transfer);
    transfers_.erase(property);
    done.broken |= written_again(property);
    if (!done.for_read) return;
    if (done.broken) {
      if (++read_->broken_transfers == kBrokenTransfersAtMost) {
        return finish(errors::fail(
            fmt::format("the program that holds the clipboard sent its text broken {} times", kBrokenTransfersAtMost)));
      }
      restart_silence();
      return ask_for_text();
    }
    take_text(done.form, 8, std::move(done.text), false);
  }

  void take_text(Atom form, int format, std::string bytes, bool unread) {
    if (unread || bytes.size() > read_->cap) return finish_too_large();
    if (std::optional<std::string> text = to_utf8(form, format, bytes)) return finish(std::move(*text));
    next_form();  // not text after all
  }

  // Said at once; the rest of a text in parts is taken unread.
  void finish_too_large() {
    const size_t cap = read_->cap;
    finish(errors::fail(cap % (1 << 20) == 0 ? fmt::format("the clipboard's text is larger than {} MiB", cap >> 20)
                                             : fmt::format("the clipboard's text is larger than {} bytes", cap)));
  }

  void next_form() {
    if (++read_->form == kTextForms.size()) return finish(errors::fail(std::string(kClipboardHoldsNoText)));
    restart_silence();
    ask_for_text();
  }

  std::optional<std::string> to_utf8(Atom form, int format, const std::string& bytes) const {
    if (form == None || format != 8) return std::nullopt;
    gchar** list = nullptr;
    const gint count = gdk_text_property_to_utf8_list_for_display(
        gdk_display_, gdk_x11_xatom_to_atom_for_display(gdk_display_, form), format,
        reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()), &list);
    std::optional<std::string> text;
    if (count > 0) text = list[0];
    g_strfreev(list);
    return text;
  }

  // Takes a property of our window, whole when it is within the cap (a
  // larger one is not read), and deletes it, which asks an owner that sends
  // a text in parts for the next part. An empty part, which ends such a text,
  // stays: an owner that serves one requestor at a time takes a deletion on
  // any window it watched for the next part's request, so deleting it once
  // the owner has begun its next transfer to another requestor would make
  // that one lose a part.
  Value take(Atom property) {
    constexpr long kLongs = static_cast<long>(kClipboardTextCap / 4) + 1;
    Value value;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gdk_display_);
    if (XGetWindowProperty(display_, window_, property, 0, kLongs, False, AnyPropertyType, &value.type, &value.format,
                           &items, &after, &data) != Success) {
      value.type = None;
    }
    value.too_large = after > 0;
    if (data && value.format == 8 && !value.too_large) value.bytes.assign(reinterpret_cast<const char*>(data), items);
    if (value.type != None && (items > 0 || after > 0 || value.type == incr_))
      XDeleteProperty(display_, window_, property);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_);
    if (data) XFree(data);
    return value;
  }

  // Whether a new value of the property waits among the events not yet seen.
  bool written_again(Atom property) {
    struct Sought {
      Window window;
      Atom property;
      bool found;
    } sought{window_, property, false};
    XEvent unused;
    XCheckIfEvent(
        display_, &unused,
        [](Display*, XEvent* event, XPointer arg) -> Bool {
          auto& sought = *reinterpret_cast<Sought*>(arg);
          sought.found |= event->type == PropertyNotify && event->xproperty.window == sought.window &&
                          event->xproperty.atom == sought.property && event->xproperty.state == PropertyNewValue;
          return False;  // leaves every event where it is
        },
        reinterpret_cast<XPointer>(&sought));
    return sought.found;
  }

  // Answers the read's callers, from the main loop once the toolkit has seen
  // the events before (the clipboard changing hands); later answers to its
  // requests find no read, and transfers still running go on unread.
  void finish(errors::Result<std::string> result) {
    std::unique_ptr<Read> read = std::move(read_);
    if (read->silence_timer) g_source_remove(read->silence_timer);
    if (read->probe_timer) g_source_remove(read->probe_timer);
    for (auto& [property, transfer] : transfers_) {
      transfer.for_read = false;
      transfer.text.clear();
    }
    struct Answer {
      std::vector<Done> waiting;
      errors::Result<std::string> result;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto& answer = *static_cast<Answer*>(data);
          for (auto& done : answer.waiting) done(answer.result);
          return G_SOURCE_REMOVE;
        },
        new Answer{std::move(read->waiting), std::move(result)},
        [](gpointer data) { delete static_cast<Answer*>(data); });
  }

  GdkDisplay* gdk_display_;
  Display* display_;
  Window window_ = None;
  Atom clipboard_ = None;
  Atom targets_ = None;
  Atom incr_ = None;
  Atom time_property_ = None;
  std::vector<Atom> forms_;
  std::vector<Atom> text_properties_;
  std::vector<Atom> probe_properties_;
  unsigned next_text_property_ = 0;
  unsigned next_probe_property_ = 0;
  Time last_time_ = 0;
  // Transfers in parts into our properties, the read's and those nobody
  // waits for any more.
  std::map<Atom, Transfer> transfers_;
  std::unique_ptr<Read> read_;
};

}  // namespace

void read_selection_text(std::chrono::milliseconds bound, size_t cap,
                         std::function<void(errors::Result<std::string>)> done) {
  SelectionReader::get().read(bound, cap, std::move(done));
}

}  // namespace x11
