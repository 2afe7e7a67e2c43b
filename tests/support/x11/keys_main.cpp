// Types key combinations through XTEST with the keyboard's group locked
// first, as a user types after switching layout (xdotool's typing puts the
// first group back), for the tests of the real program:
//
//   x11_keys GROUP COMBINATION...   x11_keys 1 Control_L+ISO_Level3_Shift+<AD01>
//   x11_keys grab MODIFIERS KEY     holds a key grab as another program would
//                                   (x11_keys grab 5 space: Shift and Control,
//                                   the X modifier mask), prints "held", and
//                                   lets it go at the end of its input
//
// Keys are keysym names ("Control_L", the lowest key that has it) or XKB key
// names in angle brackets ("<AD01>", the key where a US keyboard has Q). The
// group stays locked after.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/x11/x_session.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: x11_keys GROUP COMBINATION...\n");
    return 2;
  }
  test_support::XClient x;
  if (std::string(argv[1]) == "grab" && argc == 4) {
    if (!x.grab_key(argv[3], static_cast<unsigned int>(std::atoi(argv[2])))) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  x.lock_group(std::atoi(argv[1]));
  for (int index = 2; index < argc; ++index) {
    std::vector<std::string> names;
    std::string combination = argv[index];
    for (size_t start = 0; start <= combination.size();) {
      size_t end = combination.find('+', start);
      if (end == std::string::npos) end = combination.size();
      names.push_back(combination.substr(start, end - start));
      start = end + 1;
    }
    std::vector<const char*> keys;
    for (const std::string& name : names) {
      if (x.keycode(name.c_str()) == 0) {
        std::fprintf(stderr, "x11_keys: no key %s\n", name.c_str());
        return 1;
      }
      keys.push_back(name.c_str());
    }
    x.tap(keys);
  }
  return 0;
}
