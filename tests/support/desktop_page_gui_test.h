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
// display, GTK started on it, the stand-in service and a second one for cross-origin frames.
// A derived SetUp calls this one first and returns when it failed.
class WindowGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The web view must reach the stand-ins on 127.0.0.1 directly, whatever proxy is set.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(gui_init());
  }

  ScopedUiLanguage language{UiLanguage::En};
  XvfbServer xvfb;
  StandInService service;
  StandInService frames;
};

// The same, with the stand-in service serving its "/desktop/" page (and the cross-origin
// frame's server beside it).
class DesktopPageGuiTest : public WindowGuiTest {
 protected:
  void SetUp() override {
    WindowGuiTest::SetUp();
    if (HasFatalFailure()) return;
    serve_desktop_page(service, frames);
  }
};

}  // namespace velquist::test
