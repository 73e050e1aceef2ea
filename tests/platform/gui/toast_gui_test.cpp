// Toasts as the session's notification server receives them, watched on the bus.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_loop.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_wait.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {
using namespace std::chrono_literals;

// The lines of the next Notify call the monitor shows (its arguments, up to the time-out that
// ends them), or nothing when none comes.
std::optional<std::string> next_notify_call(test::ChildProcess& monitor) {
  std::string call;
  bool inside = false;
  while (auto line = monitor.read_line(20s)) {
    if (!inside) {
      inside = line->starts_with("method call") && line->ends_with("member=Notify");
      continue;
    }
    call += *line + "\n";
    if (line->starts_with("   int32 ")) return call;
  }
  return std::nullopt;
}

TEST(DesktopToast, NamesTheDesktopEntryAndCarriesItsIcon) {
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  ASSERT_TRUE(gui_init());
  test::ChildProcess monitor({"/usr/bin/dbus-monitor", "--session",
                              "type=method_call,interface=org.freedesktop.Notifications"});
  // The monitor's own name is lost once it has become a monitor: from then on it sees all.
  for (auto line = monitor.read_line(20s);; line = monitor.read_line(20s)) {
    ASSERT_TRUE(line) << "dbus-monitor did not start";
    if (line->ends_with("member=NameLost")) break;
  }

  toast_init("Velquist", "jp.tennabrook.velquist");
  show_desktop_toast("Photo time", "Slot 09 is open");
  bool shown = false;
  post_to_gui([&shown] { shown = true; });
  ASSERT_TRUE(test::gui_wait([&] { return shown; }));

  const auto call = next_notify_call(monitor);
  ASSERT_TRUE(call);
  // app_name, replaces_id, app_icon, summary, body come first, in this order.
  EXPECT_TRUE(call->starts_with("   string \"Velquist\"\n   uint32 0\n"
                                "   string \"jp.tennabrook.velquist\"\n"
                                "   string \"Photo time\"\n   string \"Slot 09 is open\"\n"))
      << *call;
  EXPECT_NE(call->find("string \"desktop-entry\"\n"
                       "         variant             string \"jp.tennabrook.velquist\"\n"),
            std::string::npos)
      << *call;
}

}  // namespace
}  // namespace velquist
