// The events a page listens to, as the bridge keeps them: a bounded set, so that a page
// registering names in a loop cannot grow the program.
#include "app/shell/commands/listened_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/context/app_context.h"
#include "app/context/product_config.h"
#include "app/shell/commands/granted_origins.h"
#include "app/shell/commands/page_bridge.h"
#include "app/shell/shell_app.h"
#include "platform/webview/web_window.h"
#include "tests/support/manual_runtime.h"
#include "tests/support/own_process_figures.h"

namespace velquist {
namespace {

const std::string kPage = "https://service.example/desktop/";

// The bridge of the main window showing the service's granted /desktop/ page.
class ListenBridge : public ::testing::Test {
 protected:
  ListenBridge() { EXPECT_TRUE(grant_remote_origin(app.granted_origins(), app.rights(), kPage)); }

  // The page's call as the bridge hands it over; the envelope it was answered with.
  std::string send(const std::string& function, const std::string& event) {
    const std::string request =
        nlohmann::json{{"cmd", function}, {"args", {{"event", event}}}}.dump();
    return send_text(nlohmann::json{{"url", kPage}, {"req", request}}.dump());
  }
  std::string send_text(std::string text) {
    struct Reply final : PageReply {
      explicit Reply(std::string& out) : out(out) {}
      void send(std::string text) override { out = std::move(text); }
      std::string& out;
    };
    std::string answer;
    handle_page_message(app, kMainWindow, kPage, std::move(text), std::make_unique<Reply>(answer));
    return answer;
  }

  test::ManualRuntime runtime;
  ShellApp app{generate_app_context(), runtime, nullptr};
};

constexpr const char* kAnswered = R"({"ok":true,"value":null})";
const std::string kTooLong =
    R"({"ok":false,"error":"event:listen: an event name is at most 128 bytes long"})";
const std::string kTooMany =
    R"({"ok":false,"error":"event:listen: a page listens to at most 64 events"})";

TEST_F(ListenBridge, HoldsAtMost64NamesOfAtMost128Bytes) {
  const std::string longest(128, 'n');
  EXPECT_EQ(send("event:listen", longest), kAnswered);
  EXPECT_EQ(send("event:listen", longest + "n"), kTooLong);
  EXPECT_FALSE(app.listened_events().contains(longest + "n"));
  EXPECT_EQ(send("event:unlisten", longest), kAnswered);

  // The program's own events, then the page's, up to the cap; a name already held is no new
  // entry, so listening to the program's events again never fails.
  EXPECT_EQ(send("event:listen", "status"), kAnswered);
  EXPECT_EQ(send("event:listen", "telemetry"), kAnswered);
  for (int i = 3; i <= 64; ++i) {
    ASSERT_EQ(send("event:listen", "page-" + std::to_string(i)), kAnswered) << i;
  }
  EXPECT_EQ(app.listened_events().size(), 64u);
  EXPECT_EQ(send("event:listen", "one-more"), kTooMany);
  EXPECT_FALSE(app.listened_events().contains("one-more"));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(send("event:listen", "status"), kAnswered);
  EXPECT_EQ(send("event:listen", "page-64"), kAnswered);
  EXPECT_EQ(app.listened_events().size(), 64u);

  // Unlistening frees a place; a new document starts with none.
  EXPECT_EQ(send("event:unlisten", "page-64"), kAnswered);
  EXPECT_EQ(send("event:listen", "one-more"), kAnswered);
  page_document_changed(app);
  EXPECT_EQ(app.listened_events().size(), 0u);
  EXPECT_EQ(send("event:listen", "status"), kAnswered);
}

// The text of a page's "event:listen" call whose name is `name_bytes` bytes long, and where in
// it the name starts.
struct ListenText {
  std::string text;
  std::size_t name_at;
};
ListenText listen_text(std::size_t name_bytes) {
  const std::string front =
      R"({"url":")" + kPage + R"(","req":"{\"cmd\":\"event:listen\",\"args\":{\"event\":\")";
  return {front + std::string(name_bytes, 'x') + R"(\"}}"})", front.size()};
}

// Gives the name at `at` the first digits `i`, so that every call names a new event.
void number_name(std::string& text, std::size_t at, int i) {
  const std::string digits = std::to_string(i);
  text.replace(at, digits.size(), digits);
}

constexpr std::size_t kHugeName = 900 * 1000;  // under the bridge's 1 MiB message limit

void expect_flat(std::size_t before, std::size_t after) {
  EXPECT_LT(after > before ? after - before : 0, std::size_t{1} << 20)
      << "kept " << (after - before) / 1024 << " KiB of the names";
}

// A page listening in a loop, each time to a new name of 900 kB, leaves the heap where it
// was: through the bridge's handling of the page's message (fifty calls, since decoding such a
// message takes a tenth of a second in the debug build and longer under the sanitizers), ...
TEST_F(ListenBridge, ALoopOfHugeNamesLeavesTheHeapFlat) {
  ListenText call = listen_text(kHugeName);
  ASSERT_EQ(send_text(call.text), kTooLong);
  if (test::heap_in_use() == 0) GTEST_SKIP() << "the allocator does not count its blocks";

  const std::size_t before = test::heap_in_use();
  for (int i = 0; i < 50; ++i) {
    number_name(call.text, call.name_at, i);
    ASSERT_EQ(send_text(call.text), kTooLong) << i;
  }
  expect_flat(before, test::heap_in_use());
  EXPECT_EQ(app.listened_events().size(), 0u);
}

// ... and ten thousand of them at the store the bridge keeps the names in.
TEST(ListenedEvents, TenThousandHugeNamesLeaveTheHeapFlat) {
  ListenedEvents listened;
  std::string name(kHugeName, 'x');
  if (test::heap_in_use() == 0) GTEST_SKIP() << "the allocator does not count its blocks";
  const std::size_t before = test::heap_in_use();
  for (int i = 0; i < 10000; ++i) {
    number_name(name, 0, i);
    ASSERT_FALSE(listened.listen(name)) << i;
  }
  expect_flat(before, test::heap_in_use());
  EXPECT_EQ(listened.size(), 0u);
}

}  // namespace
}  // namespace velquist
