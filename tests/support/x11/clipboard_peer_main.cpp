// Another X client on the clipboard, as the programs beside a desktop's text
// fields are:
//   x11_clipboard_peer poll MS   a clipboard manager that asks for the
//                                clipboard's text as soon as it changes hands
//                                and again every MS milliseconds, one question
//                                at a time, as the toolkits ask: not while it
//                                waits for an answer (up to a second) or a
//                                long text comes to it in parts (INCR);
//                                reports "receiving in parts" as such a text
//                                begins, and per answer "got <text>" ("got
//                                <length> bytes" beyond 4 KiB) or "got-none"
//   x11_clipboard_peer manager   a clipboard manager of the freedesktop
//                                convention: it owns CLIPBOARD_MANAGER, saves
//                                the clipboard's text when its owner asks it
//                                to (SAVE_TARGETS; "saved <text>"), and owns
//                                the clipboard with that text once the owner
//                                is gone ("owner")
//   x11_clipboard_peer manager refuse
//                                one that answers each SAVE_TARGETS with
//                                nothing saved ("refused")
//   x11_clipboard_peer own TEXT  a program that owns the clipboard with TEXT
//   x11_clipboard_peer own-in-parts PARTS MS TEXT [AHEAD]
//                                one that gives TEXT in PARTS parts (INCR),
//                                each MS milliseconds after the reader took
//                                the one before ("sent <n> of <PARTS>"); in
//                                its first AHEAD transfers it writes the end
//                                over the last part at once, as an owner does
//                                that another requestor's deletion pushes
//                                along (xclip takes any deletion on a window
//                                it watched for the next part's request)
// It says "ready" once it is set up, and has no window that takes the focus.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Display* display = nullptr;
Window window = None;
Atom clipboard, utf8, targets_atom, manager_atom, save_targets, text_atom, incr, incoming;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

Atom atom(const char* name) { return XInternAtom(display, name, False); }

bool is_text_target(Atom target) { return target == utf8 || target == XA_STRING || target == text_atom; }

// Tells the requestor that its request is answered in `property` (None:
// refused).
void notify(const XSelectionRequestEvent& request, Atom property) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = property;
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

// Answers a request for the clipboard we own with `text`.
void answer(const XSelectionRequestEvent& request, const std::string& text) {
  Atom property = request.property == None ? request.target : request.property;
  if (request.target == targets_atom) {
    Atom offered[] = {targets_atom, utf8, XA_STRING, text_atom};
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), 4);
  } else if (is_text_target(request.target)) {
    XChangeProperty(display, request.requestor, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  } else {
    property = None;
  }
  notify(request, property);
}

// A property of our window, taken (and so deleted).
struct Taken {
  Atom type = None;  // None: there was none
  int format = 0;
  std::string bytes;
};
Taken take(Atom property) {
  Taken taken;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &taken.type, &taken.format,
                     &items, &after, &data);
  if (data && taken.format == 8) taken.bytes.assign(reinterpret_cast<char*>(data), items);
  if (data) XFree(data);
  return taken;
}

// The text a conversion put into our window's property, if any.
std::optional<std::string> take_converted(const XSelectionEvent& notify) {
  if (notify.property == None) return std::nullopt;
  Taken taken = take(notify.property);
  if (taken.format != 8) return std::nullopt;
  return taken.bytes;
}

void ask_for_text() {
  XConvertSelection(display, clipboard, utf8, incoming, window, CurrentTime);
  XFlush(display);
}

// Waits for the next event, at most until `until` when given; false when
// the time came first.
bool next_event(XEvent& event, std::optional<Clock::time_point> until) {
  while (!XPending(display)) {
    int timeout = -1;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(left);
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, timeout);
  }
  XNextEvent(display, &event);
  return true;
}

void report(const std::string& text) {
  say(text.size() > 4096 ? "got " + std::to_string(text.size()) + " bytes" : "got " + text);
}

int poll_clipboard(int every_ms) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) return 2;
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), clipboard, XFixesSetSelectionOwnerNotifyMask);
  // Each part of a long text is a new value of our property.
  XSelectInput(display, window, PropertyChangeMask);
  std::optional<std::string> in_parts;
  // One question at a time, as the toolkits ask: the next waits for the
  // answer, or for a second when none comes (an owner that serves one
  // requestor at a time drops the questions of others).
  std::optional<Clock::time_point> asked;
  say("ready");
  auto next_ask = Clock::now();
  while (true) {
    XEvent event;
    if (!next_event(event, next_ask)) {
      if (!in_parts && (!asked || Clock::now() - *asked > std::chrono::seconds(1))) {
        ask_for_text();
        asked = Clock::now();
      }
      next_ask = Clock::now() + std::chrono::milliseconds(every_ms);
      continue;
    }
    if (event.type == event_base + XFixesSelectionNotify) {
      next_ask = Clock::now();  // at once, or once no text arrives in parts
    } else if (event.type == SelectionNotify) {
      asked.reset();
      if (event.xselection.property == None) {
        say("got-none");
        continue;
      }
      Taken taken = take(event.xselection.property);
      if (taken.type == incr) {
        in_parts.emplace();
        say("receiving in parts");
      } else {
        report(taken.bytes);
      }
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyNewValue &&
               event.xproperty.atom == incoming && in_parts) {
      Taken part = take(incoming);
      if (part.type == None) continue;  // taken already
      if (!part.bytes.empty()) {
        *in_parts += part.bytes;
      } else {
        report(*in_parts);
        in_parts.reset();
      }
    }
  }
}

int own(const std::string& text) {
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  if (XGetSelectionOwner(display, clipboard) != window) return 2;
  say("ready");
  while (true) {
    XEvent event;
    next_event(event, std::nullopt);
    if (event.type == SelectionRequest) answer(event.xselectionrequest, text);
  }
}

// A text on its way to one reader in parts.
struct Transfer {
  Window requestor;
  Atom property;
  int next_part = 0;                     // the last, empty part ends the transfer
  std::optional<Clock::time_point> due{};  // set once the reader took the part before
};

int own_in_parts(int parts, int pause_ms, const std::string& text, int ahead) {
  if (parts < 1) return 2;
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  if (XGetSelectionOwner(display, clipboard) != window) return 2;
  say("ready");
  const size_t part_size = (text.size() + static_cast<size_t>(parts) - 1) / static_cast<size_t>(parts);
  std::optional<Transfer> transfer;
  int transfers = 0;
  const auto write_part = [&](int part) {
    const size_t from = std::min(text.size(), static_cast<size_t>(part) * part_size);
    const size_t size = part < parts ? std::min(part_size, text.size() - from) : 0;
    XChangeProperty(display, transfer->requestor, transfer->property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data() + from), static_cast<int>(size));
  };
  while (true) {
    XEvent event;
    if (!next_event(event, transfer ? transfer->due : std::nullopt)) {
      // Pushed along: the end over the last part, before the reader can take
      // it (the server serves nobody else meanwhile).
      const bool pushed = transfers <= ahead && transfer->next_part == parts - 1;
      if (pushed) XGrabServer(display);
      write_part(transfer->next_part);
      if (pushed) {
        write_part(++transfer->next_part);
        XUngrabServer(display);
      }
      XFlush(display);
      if (transfer->next_part == parts) {
        transfer.reset();
      } else {
        say("sent " + std::to_string(++transfer->next_part) + " of " + std::to_string(parts));
        transfer->due.reset();
      }
      continue;
    }
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      // The list of targets, and a second reader meanwhile, get their answer whole.
      if (!is_text_target(request.target) || transfer) {
        answer(request, text);
        continue;
      }
      // The reader deletes the property each time it has taken a part.
      XSelectInput(display, request.requestor, PropertyChangeMask);
      const long size = static_cast<long>(text.size());
      XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      notify(request, request.property);
      transfer = Transfer{request.requestor, request.property};
      ++transfers;
    } else if (event.type == PropertyNotify && transfer && event.xproperty.window == transfer->requestor &&
               event.xproperty.atom == transfer->property && event.xproperty.state == PropertyDelete) {
      transfer->due = Clock::now() + std::chrono::milliseconds(pause_ms);
    }
  }
}

int manage(bool refuse) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) return 2;
  XSetSelectionOwner(display, manager_atom, window, CurrentTime);
  if (XGetSelectionOwner(display, manager_atom) != window) return 2;
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), clipboard,
                             XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask);
  say("ready");
  std::optional<XSelectionRequestEvent> saving;  // the owner's request, answered once the text is in
  std::optional<std::string> saved;
  while (true) {
    XEvent event;
    next_event(event, std::nullopt);
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      if (request.selection == manager_atom && request.target == save_targets && refuse) {
        notify(request, None);
        say("refused");
      } else if (request.selection == manager_atom && request.target == save_targets && !saving) {
        saving = request;
        ask_for_text();
      } else if (request.selection == clipboard && saved) {
        answer(request, *saved);
      } else {
        answer(request, "");
      }
    } else if (event.type == SelectionNotify && saving) {
      if (auto text = take_converted(event.xselection)) {
        saved = text;
        say("saved " + *text);
      }
      notify(*saving, saved ? saving->property : None);
      saving.reset();
    } else if (event.type == event_base + XFixesSelectionNotify && saved) {
      // The owner that handed us its text is gone: we keep it now.
      XSetSelectionOwner(display, clipboard, window, CurrentTime);
      XFlush(display);
      say("owner");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  display = XOpenDisplay(nullptr);
  if (!display) return 2;
  // A requestor may be gone by the time we answer it.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  clipboard = atom("CLIPBOARD");
  utf8 = atom("UTF8_STRING");
  targets_atom = atom("TARGETS");
  manager_atom = atom("CLIPBOARD_MANAGER");
  save_targets = atom("SAVE_TARGETS");
  text_atom = atom("TEXT");
  incr = atom("INCR");
  incoming = atom("TARNWICK_TEST_PEER");
  const std::string mode = argv[1];
  if (mode == "poll" && argc == 3) return poll_clipboard(std::atoi(argv[2]));
  if (mode == "own" && argc == 3) return own(argv[2]);
  if (mode == "own-in-parts" && (argc == 5 || argc == 6)) {
    return own_in_parts(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argc == 6 ? std::atoi(argv[5]) : 0);
  }
  if (mode == "manager" && argc == 2) return manage(false);
  if (mode == "manager" && argc == 3 && std::string(argv[2]) == "refuse") return manage(true);
  return 2;
}
