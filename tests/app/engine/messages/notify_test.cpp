/*
 * Tests that notify raises a shell toast and, while the overlay setting is on, sends one UDP
 * datagram from loopback to the fixture's overlay listener, whose bytes must match exactly. A
 * second test turns the overlay off and expects only the toast. The xsoverlay_message cases check
 * the height, the source name per language and the escaping, both as raw text and as parsed JSON.
 */
#include "app/engine/messages/notify.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "tests/support/engine_fixture.h"

namespace velquist {
namespace {

using namespace std::chrono_literals;

TEST(Notify, ToastAndTheExactOverlayDatagramFromLoopback) {
  // The language is pinned because the source name depends on it: the case table shows Japanese
  // giving a different sourceApp.
  ScopedUiLanguage english(UiLanguage::En);
  test::EngineFixture f;
  // A zero port would mean the listener never bound, so receive could not see the datagram.
  ASSERT_NE(f.xsoverlay.port(), 0);

  EXPECT_TRUE(notify(f.engine(), "x", "NOW!"));

  EXPECT_EQ(f.shell.toasts(), (std::vector<std::pair<std::string, std::string>>{{"x", "NOW!"}}));
  const auto datagram = f.xsoverlay.receive();
  ASSERT_TRUE(datagram);
  // This is compared byte for byte, so key order, number formatting and spacing are all part of
  // the contract.
  EXPECT_EQ(datagram->bytes,
            R"({"audioPath":"default","content":"NOW!","height":175.0,"icon":"default",)"
            R"("index":0,"messageType":1,"opacity":1.0,"sourceApp":"Velquist","timeout":6.0,)"
            R"("title":"x","useBase64Icon":false,"volume":0.7})");
  EXPECT_EQ(datagram->from_address, INADDR_LOOPBACK);
  // A zero timeout returns at once, so this proves only one datagram was sent.
  EXPECT_FALSE(f.xsoverlay.receive(0ms));
}

TEST(Notify, OverlayOffShowsOnlyTheToast) {
  EngineState state;
  state.settings = default_settings();
  state.settings.xsoverlay = false;
  test::EngineFixture f(state);

  EXPECT_TRUE(notify(f.engine(), "t", "b"));

  EXPECT_EQ(f.shell.toasts().size(), 1u);
  EXPECT_FALSE(f.xsoverlay.receive(0ms));
}

TEST(XsOverlayMessage, HeightNameAndEscaping) {
  // Each case must parse to as many keys as this message, so no input may add or drop a field.
  const nlohmann::json golden =
      nlohmann::json::parse(xsoverlay_message("x", "NOW!", UiLanguage::En));
  const struct {
    std::string title;
    std::string body;
    UiLanguage language;
    const char* key;
    nlohmann::json value;
    const char* raw;  // must appear in the text as it stands
  } cases[] = {
      {"t", "", UiLanguage::En, "height", 110.0, R"("content":"","height":110.0,)"},
      {"t", "b", UiLanguage::Ja, "sourceApp", "ベルキス", R"("sourceApp":"ベルキス")"},
      {"t", "b", UiLanguage::Ko, "sourceApp", "Velquist", R"("sourceApp":"Velquist")"},
      {"t", "b", UiLanguage::ZhHant, "sourceApp", "Velquist", R"("sourceApp":"Velquist")"},
      {"say \"hi\"\nnow", "b", UiLanguage::En, "title", "say \"hi\"\nnow",
       R"("title":"say \"hi\"\nnow")"},
      {"撮影の時間", "今だ！", UiLanguage::En, "content", "今だ！", R"("content":"今だ！")"},
  };
  for (const auto& c : cases) {
    const std::string text = xsoverlay_message(c.title, c.body, c.language);
    EXPECT_NE(text.find(c.raw), std::string::npos) << text;
    const nlohmann::json parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed.at(c.key), c.value) << text;
    EXPECT_EQ(parsed.size(), golden.size()) << text;
  }
}

}  // namespace
}  // namespace velquist
