/*
 * Redeems a web link code for a device token. It fetches a preview from the link path with the
 * code appended, then asks the person to confirm in a dialog built from that preview. On approval
 * it posts the code to the redeem endpoint and hands the returned token to pairing. still_current
 * is checked after the preview request and after the dialog, and a stale state returns Dropped
 * rather than an error.
 */
#include "app/engine/account/link_redemption.h"

#include <array>
#include <exception>

#include "app/engine/account/pairing.h"
#include "app/engine/shell_port.h"
#include "app/engine/state/status.h"
#include "app/engine/messages/telemetry.h"
#include "base/messages.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/service/device_token.h"
#include "core/json/json_record.h"
#include "core/service/api_client.h"
#include "core/service/api_endpoints.h"
#include "core/url/url.h"

namespace velquist {
namespace {

struct LinkToken {
  std::string token;
};

constexpr std::array kLinkTokenFields = {json_field<&LinkToken::token>("token")};
constexpr JsonRecord<LinkToken> kLinkToken{"struct Body", kLinkTokenFields, 1};

bool draws_lines_or_reorders(char32_t c) {
  // These are the C0 and C1 controls, the line and paragraph separators, and the bidirectional
  // embedding, override and isolate characters. Any of them could break the dialog's lines or
  // reorder its text.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A name from the service as one plain line of the dialog.
std::string shown_name(std::string_view name) {
  const std::string valid = to_utf8_lossy(name);
  std::string out;
  out.reserve(valid.size());
  for (char32_t c : decode_valid_utf8(valid)) {
    append_utf8(out, draws_lines_or_reorders(c) ? U'\uFFFD' : c);
  }
  return out;
}

Result<std::string> preview_url(const std::string& base_url, const std::string& code) {
  auto url = Url::parse(base_url + std::string(api::kDeviceLink.path));
  if (!url) return fail(url.error());
  // The code is added as its own path segment rather than concatenated as text. A false return
  // becomes the invalid-URL message.
  if (!url->append_path_segment(code)) return fail(url_invalid_message());
  return url->href();
}

// Sends one of the two link requests and returns the reply's text; 404 means the code has
// expired or was used.
Result<std::string> link_reply_text(const ApiClient& client, const HttpRequest& request) {
  auto sent = client.send(request);
  if (!sent) return fail(sent.error());
  // The 404 test comes before checked_response_text so an expired or used code gets its own
  // message instead of a generic status error.
  if (sent->status == 404) return fail(format_message(MessageId{66}));
  return checked_response_text(std::move(*sent));
}

// A failed send names the request's address, and the preview's holds the link code, which is
// good for a device token until it is redeemed: the error shows the address without it.
Error without_link_code(const Error& error, const std::string& code) {
  const std::string path(api::kDeviceLink.path);
  std::string text = error.full_text();
  // When nothing was replaced, the original error is returned unchanged. Otherwise the masked
  // text, such as "<path>ABC" written as "<path>***", is rebuilt as the same kind of error.
  if (replace_all(text, path + code, path + "***") == 0) return error;
  return error.has_http_client_error() ? Error::http_client(std::move(text))
                                       : Error::message(std::move(text));
}

}  // namespace

Error url_invalid_message() { return Error::message(format_message(MessageId{71})); }

Result<std::string> read_link_token(std::string_view text) {
  auto body = read_record_text(text, kLinkToken);
  if (!body) return fail(body.error());
  // Only a token that check_device_token accepts is returned to the caller.
  if (auto usable = check_device_token(body->token); !usable) return fail(usable.error());
  return std::move(body->token);
}

std::string link_dialog_text(UiLanguage language, const LinkPreview& preview, bool token_stored) {
  const auto message = [language](int id, std::string arg) {
    return format_message(language, MessageId{static_cast<std::uint8_t>(id)}, {std::move(arg)});
  };
  const auto plain = [language](int id) {
    return std::string(message_text(language, MessageId{static_cast<std::uint8_t>(id)}));
  };
  const std::string name = shown_name(preview.display_name);
  // An absent or all-whitespace vrc_display_name leaves vrc empty, so the guest or account line is
  // used instead.
  const std::string_view vrc =
      preview.vrc_display_name ? trim_unicode_whitespace(*preview.vrc_display_name) : "";

  std::string text = message(40, name) + "\n\n";
  if (!vrc.empty()) {
    text += message(41, shown_name(vrc));
  } else {
    text += message(preview.is_guest ? 42 : 43, name);
  }
  text += "\n";
  text += message(44, preview.friend_code ? shown_name(*preview.friend_code) : plain(46)) + "\n";
  text += message(45, preview.id_prefix ? shown_name(*preview.id_prefix) : plain(46)) + "\n";
  text += "\n" + plain(47);
  text += "\n" + plain(48);
  // This paragraph appears only when the settings already hold a token.
  if (token_stored) text += "\n\n" + plain(49);
  text += "\n\n" + plain(50);
  return text;
}

Result<bool> confirm_link_dialog(ShellPort& shell, const std::string& text, UiLanguage language) {
  // An exception from the shell's dialog becomes an Error here, so callers only deal with Result.
  try {
    return shell.confirm_link(app_name(language), text,
                              std::string(message_text(language, MessageId{32})),
                              std::string(message_text(language, MessageId{33})));
  } catch (const std::exception& e) {
    return fail(Error::message(e.what()).context("確認ダイアログを表示できませんでした"));
  }
}

Result<RedeemOutcome> redeem_web_link(Engine& engine, const AskedClient& asked,
                                      const std::string& code) {
  const ApiClient& client = asked.client;
  auto url = preview_url(client.base_url(), code);
  if (!url) return fail(url.error());
  HttpRequest preview_request = client.request(HttpMethod::Get, "");
  preview_request.url = std::move(*url);
  auto preview_text = link_reply_text(client, preview_request);
  // Staleness is checked before the send's own error, so a reply for a state that is no longer
  // current is dropped even when the send failed.
  if (!still_current(engine, asked.asked)) return RedeemOutcome::Dropped;
  if (!preview_text) return fail(without_link_code(preview_text.error(), code));
  auto preview = read_link_preview(*preview_text);
  if (!preview) return fail(preview.error());

  // The lock is held only for this expression, so it is released before the dialog blocks.
  const bool token_stored = engine.lock_state()->settings.token.has_value();
  engine.shell().show_and_focus_main_window();
  const UiLanguage language = current_ui_language();
  auto confirmed = confirm_link_dialog(
      engine.shell(), link_dialog_text(language, *preview, token_stored), language);
  if (!still_current(engine, asked.asked)) return RedeemOutcome::Dropped;
  if (!confirmed) return fail(confirmed.error());
  if (!*confirmed) return RedeemOutcome::Declined;

  // Recorded only after confirmation, so a declined or dropped link records no pairing start.
  record_telemetry(engine, telemetry_event::kToolPairingStart, {{"method", "web_link"}});

  auto redeem_request = client.prepare(api::kDeviceLinkRedeem);
  if (!redeem_request) return fail(redeem_request.error());
  set_json_body(*redeem_request, {{"code", code}});
  auto redeem_text = link_reply_text(client, *redeem_request);
  if (!redeem_text) return fail(redeem_text.error());
  auto token = read_link_token(*redeem_text);
  if (!token) return fail(token.error());

  // pairing_completed receives the state the request was made in, and a false result is reported
  // as Dropped.
  if (!pairing_completed(engine, *token, "web_link", asked.asked)) {
    return RedeemOutcome::Dropped;
  }
  return RedeemOutcome::Connected;
}

}  // namespace velquist
