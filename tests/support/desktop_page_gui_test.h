#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/ui_language.h"
#include "platform/gui/gui_loop.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/xvfb_server.h"

namespace velquist::test {

// The common ground of the tests that drive the real window: English texts, a private X
// display, GTK started on it, and the stand-in service serving its "/desktop/" page (with the
// cross-origin frame's server beside it). A derived SetUp calls this one first and returns
// when it failed.
class DesktopPageGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The web view must reach the stand-ins on 127.0.0.1 directly, whatever proxy is set.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(gui_init());
    serve_desktop_page(service, frames);
  }

  ScopedUiLanguage language{UiLanguage::En};
  XvfbServer xvfb;
  StandInService service;
  StandInService frames;
};

}  // namespace velquist::test
