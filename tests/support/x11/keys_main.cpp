// Types key combinations through XTEST with the keyboard's group locked
// first, as a user types after switching layout (xdotool's typing puts the
// first group back), for the tests of the real program:
//
//   x11_keys GROUP COMBINATION...   x11_keys 1 Control_L+ISO_Level3_Shift+<AD01>
//   x11_keys grab MODIFIERS KEY     holds a key grab as another program would
//                                   (x11_keys grab 5 space: Shift and Control,
//                                   the X modifier mask), prints "held", and
//                                   lets it go at the end of its input
//   x11_keys hold-until-let-go HELD COMBINATION
//                                   holds the keys of HELD (Control_L+Shift_L)
//                                   as a key macro does, types the combination
//                                   with them, and lets go of them as soon as
//                                   another client let go of one of them;
//                                   fails when none did within 5 s
//   x11_keys down                   prints the key codes the server holds
//                                   down, on one line
//
// Keys are keysym names ("Control_L", the lowest key that has it) or XKB key
// names in angle brackets ("<AD01>", the key where a US keyboard has Q). The
// group stays locked after.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/x11/x_session.h"

namespace {

// The key names of a combination ("Control_L+l"), or none when a key is not
// on the keyboard.
std::optional<std::vector<std::string>> keys_of(const test_support::XClient& x, const std::string& combination) {
  std::vector<std::string> names;
  for (size_t start = 0; start <= combination.size();) {
    size_t end = combination.find('+', start);
    if (end == std::string::npos) end = combination.size();
    names.push_back(combination.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& name : names) {
    if (x.keycode(name.c_str()) == 0) {
      std::fprintf(stderr, "x11_keys: no key %s\n", name.c_str());
      return std::nullopt;
    }
  }
  return names;
}

std::vector<const char*> pointers(const std::vector<std::string>& names) {
  std::vector<const char*> keys;
  for (const std::string& name : names) keys.push_back(name.c_str());
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: x11_keys GROUP COMBINATION...\n");
    return 2;
  }
  test_support::XClient x;
  const std::string mode = argv[1];
  if (mode == "down" && argc == 2) {
    std::string line;
    for (KeyCode key : x.keys_down()) line += (line.empty() ? "" : " ") + std::to_string(key);
    std::printf("%s\n", line.c_str());
    return 0;
  }
  if (mode == "grab" && argc == 4) {
    if (!x.grab_key(argv[3], static_cast<unsigned int>(std::atoi(argv[2])))) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  if (mode == "hold-until-let-go" && argc == 4) {
    auto held = keys_of(x, argv[2]);
    auto typed = keys_of(x, argv[3]);
    if (!held || !typed) return 1;
    test_support::KeysHeldUntilLetGo holder(pointers(*held));
    x.tap(pointers(*typed));
    return holder.wait() ? 0 : 1;
  }
  x.lock_group(std::atoi(argv[1]));
  for (int index = 2; index < argc; ++index) {
    auto names = keys_of(x, argv[index]);
    if (!names) return 1;
    x.tap(pointers(*names));
  }
  return 0;
}
