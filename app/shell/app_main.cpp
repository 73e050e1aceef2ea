#include "app/shell/app_main.h"

#include <cstdio>

#include "platform/gui/gui_loop.h"

namespace velquist {

int app_main(int /*argc*/, char** /*argv*/) {
  if (auto ready = gui_init(); !ready) {
    std::fprintf(stderr, "error while running ベルキス: %s\n", ready.error().full_text().c_str());
    return 101;
  }
  gui_run();
  return 0;
}

}  // namespace velquist
