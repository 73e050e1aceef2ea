#include "app/engine/account/web_handoff.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "app/engine/state/account_stamp.h"
#include "app/engine/shell_port.h"
#include "core/service/web_handoff_reply.h"
#include "core/url/url.h"

namespace velquist {
namespace {

// The signed-in address the service hands out, or why there is none. The service's address
// is opened by the desktop, so only web addresses are taken: a `file:` or custom-scheme URL
// from a compromised or intercepted reply must not reach the desktop's handlers.
Result<std::string> request_handoff_url(const ApiClient& client, const std::string& next) {
  auto request = client.prepare(api::kDeviceWebHandoff);
  if (!request) return std::unexpected(request.error());
  set_json_body(*request, {{"next", next}});
  auto sent = client.send(*request);
  if (!sent) return std::unexpected(sent.error());
  auto text = checked_response_text(std::move(*sent));
  if (!text) return std::unexpected(text.error());
  auto decoded = read_web_handoff_reply(*text);
  if (!decoded) return std::unexpected(decoded.error());
  auto url = Url::parse(decoded->url);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
    return fail("引き継ぎ先が http または https の URL ではありません: " + decoded->url);
  }
  return std::move(decoded->url);
}

std::string fallback_url(const std::string& server_url, const std::string& next) {
  if (next != "register") return server_url;
  std::string base = server_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/account";
}

}  // namespace

void web_handoff(Engine& engine, const std::string& next) {
  engine.assert_unlocked();
  std::string server_url;
  std::optional<AskedClient> asked;
  {
    EngineLock state = engine.lock_state();
    server_url = state->settings.server_url;
    if (state->settings.token) asked = asked_client(engine, *state);
  }
  if (!asked) {
    engine.shell().open_url(server_url);
    return;
  }
  auto url = request_handoff_url(asked->client, next);
  std::string opened;
  {
    // Once the account it was asked for is gone, neither the signed-in address nor the old
    // server's own page is the person's to open; a pairing started or cancelled meanwhile
    // changes no account. The address is chosen in the hold that checks.
    std::optional<EngineLock> held = lock_if_current(engine, asked->asked);
    if (!held) return;
    opened = url ? *url : fallback_url(server_url, next);
  }
  if (!url) {
    engine.diagnostics().write("ブラウザへのログイン引き継ぎに失敗しました: " +
                               url.error().full_text());
  }
  // The shell is never called with the engine lock held: it hands the address to the desktop
  // and keeps a pace of its own, so the opening follows the hold that chose the address. A
  // browser that cannot be started is the desktop's to report, not ours.
  (void)engine.shell().open_url(opened);
}

}  // namespace velquist
