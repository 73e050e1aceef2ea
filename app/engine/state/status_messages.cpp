/*
 * Sets the message, warning and error texts that the status carries, then emits the status.
 * Notices and warnings clear any error. Errors are worded by error_text, which wraps texts that do
 * not already ask the user to act, and an unauthorized error signs the PC out first.
 * set_reply_error applies an error only while the stamp of the request is still current.
 */
#include <array>
#include <string_view>

#include "app/engine/state/account_stamp.h"
#include "app/engine/state/engine_files.h"
#include "app/engine/state/engine_ops.h"
#include "base/messages.h"

namespace velquist {
namespace {

// A text that holds one of these already asks the user to act and is shown as it stands.
constexpr std::array<std::string_view, 7> kAsksToAct = {"ください", "please", "Please", "again",
                                                        "주세요",   "請",     "再試"};

// A plain substring search: "Try again later" matches "again" and is shown unwrapped, while "Timed
// out" is wrapped in message 61.
bool asks_to_act(std::string_view text) {
  for (std::string_view marker : kAsksToAct) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

void set_message(Engine& engine, std::string text, bool warn) {
  {
    EngineLock state = engine.lock_state();
    state->of_account.message = std::move(text);
    state->of_account.message_warn = warn;
    state->of_account.error.reset();
  }
  emit_status(engine);
}

std::string error_text(const Error& error) {
  std::string text = error.full_text();
  if (!asks_to_act(text)) text = format_message(current_ui_language(), MessageId{61}, {text});
  return text;
}

}  // namespace

void set_notice(Engine& engine, const std::string& text) { set_message(engine, text, false); }

void set_warning(Engine& engine, const std::string& text) { set_message(engine, text, true); }

void set_warning_owned(Engine& engine, std::string text) {
  set_message(engine, std::move(text), true);
}

void set_error(Engine& engine, const Error& error) {
  // The sign-out comes before the hold below, because forget_credentials takes the lock itself.
  if (error.is_unauthorized()) forget_credentials(engine);
  {
    EngineLock state = engine.lock_state();
    state->of_account.error = error_text(error);
  }
  emit_status(engine);
}

std::string shown_error_text(const Error& error) { return error_text(error); }

void set_error_in_hold(Engine& engine, EngineState& state, const Error& error) {
  if (error.is_unauthorized()) forget_credentials(engine, state);
  state.of_account.error = error_text(error);
}

// Returns false and changes nothing when the stamp no longer matches; the status is emitted only
// after the hold ends, as emit_status requires.
bool set_reply_error(Engine& engine, const AccountStamp& asked, const Error& error) {
  {
    std::optional<EngineLock> state = lock_if_current(engine, asked);
    if (!state) return false;
    set_error_in_hold(engine, **state, error);
  }
  emit_status(engine);
  return true;
}

}  // namespace velquist
