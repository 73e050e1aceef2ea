#include "tests/support/web_view_page.h"

#include <gtest/gtest.h>

#include "platform/webview/web_window.h"
#include "tests/support/gui_wait.h"

namespace velquist::test {

namespace {

// One probe of a condition may be dropped by a document change; it is then asked again.
constexpr std::chrono::seconds kProbePatience{5};

}  // namespace

std::optional<nlohmann::json> WebViewPage::try_run(const std::string& body,
                                                   std::chrono::milliseconds limit) {
  // Shared with the callback, which may come after this call gave up.
  auto result = std::make_shared<std::optional<Result<std::string>>>();
  window_->run_page_function(body, [result](Result<std::string> r) { *result = std::move(r); });
  if (!run_gui_until([&] { return result->has_value(); }, limit) || !**result) return std::nullopt;
  return nlohmann::json::parse(***result);
}

nlohmann::json WebViewPage::run(const std::string& body) {
  auto result = try_run(body, kGuiPatience);
  EXPECT_TRUE(result) << body;
  return result.value_or(nlohmann::json("script failed"));
}

nlohmann::json WebViewPage::invoke(const std::string& command, const nlohmann::json& args) {
  return run("try { const v = await window.__VELQUIST__.core.invoke(" +
             nlohmann::json(command).dump() + ", " + args.dump() +
             "); return {ok: true, value: v instanceof ArrayBuffer ? "
             "Array.from(new Uint8Array(v)) : v}; } catch (e) { return {ok: false, error: e}; }");
}

bool WebViewPage::wait_for(const std::string& condition) {
  const std::string body = "return Boolean(" + condition + ");";
  return gui_wait([&] { return try_run(body, kProbePatience) == nlohmann::json(true); });
}

}  // namespace velquist::test
