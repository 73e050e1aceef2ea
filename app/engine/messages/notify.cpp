#include "app/engine/messages/notify.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/engine/shell_port.h"
#include "app/engine/state/status.h"
#include "core/net/loopback_udp.h"

namespace velquist {

std::string xsoverlay_message(const std::string& title, const std::string& body,
                              UiLanguage language) {
  // Plain json, not ordered_json: the overlay's keys go out sorted. Whole floats keep their
  // ".0" in nlohmann's output.
  const nlohmann::json message = {
      {"audioPath", "default"},
      {"content", body},
      {"height", body.empty() ? 110.0 : 175.0},
      {"icon", "default"},
      {"index", 0},
      {"messageType", 1},
      {"opacity", 1.0},
      {"sourceApp", app_name(language)},
      {"timeout", 6.0},
      {"title", title},
      {"useBase64Icon", false},
      {"volume", 0.7},
  };
  // Texts the engine builds are UTF-8; a stray invalid byte must not cost the message.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> notify(Engine& engine, const std::string& title, const std::string& body) {
  engine.assert_unlocked();
  engine.shell().show_toast(title, body);
  const bool overlay = engine.lock_state()->settings.xsoverlay;
  if (!overlay) return {};
  const std::string message = xsoverlay_message(title, body, current_ui_language());
  return send_loopback_datagram(
      engine.xsoverlay_port(),
      {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
}

}  // namespace velquist
