#pragma once

#include <string>
#include <string_view>

#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine.h"
#include "base/error.h"
#include "base/ui_language.h"
#include "core/service/account.h"

namespace velquist {

class ShellPort;

// Dropped: the person left the state the link was redeemed from (the confirmation may stay open
// for minutes); nothing was stored and there is nothing to report.
enum class RedeemOutcome { Connected, Declined, Dropped };

// Redeems a link code that matched the pending web link: previews the account, asks the user
// to confirm, trades the code for a device token and completes pairing, each step only while
// `asked` (the state the link came in, with its client, which carries no token) is current.
// An error is returned as it came; the caller shows it under `asked`. Call without the engine
// lock.
Result<RedeemOutcome> redeem_web_link(Engine& engine, const AskedClient& asked,
                                      const std::string& code);

// The confirmation text for the previewed account, in `language`. Names from the service are
// shown with control, line-separator and bidi-override characters replaced, so that they
// cannot draw lines of their own.
std::string link_dialog_text(UiLanguage language, const LinkPreview& preview, bool token_stored);

// Shows the confirmation on the desktop and waits for the answer; true only for "Connect".
// A dialog that could not be shown is an error.
Result<bool> confirm_link_dialog(ShellPort& shell, const std::string& text, UiLanguage language);

// Catalog message 71 ("The URL is not valid") in the current language.
Error url_invalid_message();

// The token of the redeem reply: {"token": "..."} or ["..."].
Result<std::string> read_link_token(std::string_view text);

}  // namespace velquist
