#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Quit ends the program with std::_Exit after flush(): a line of our own log
// and what a library left in a buffered C stream both reach standard error.
TEST(LogTest, FlushBeforeAQuickExitLosesNothing) {
  EXPECT_EXIT(
      {
        static char buffer[BUFSIZ];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);  // as a library's stream may be
        std::fputs("whisper: a library's line\n", stderr);
        logging::line("[asr] our own line");
        logging::flush();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "our own line(.|\n)*a library's line|a library's line(.|\n)*our own line");
}

}  // namespace
