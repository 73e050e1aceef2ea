#include "app/engine/state/account_stamp.h"

#include <utility>

namespace velquist {

AccountStamp account_stamp(const EngineState& state) {
  return {std::string(api_base_url(state.settings.server_url)), state.account_generation};
}

void replace_account_state(EngineState& state) {
  // A poll sleeps on its pairing's wake-up, which the value itself cannot spend when it is
  // dropped (a copy of the state shares it): it is ended here, so the poll ends with it.
  state.of_account.pairing.end_all();
  state.of_account = AccountState{};
  // Never reset with the value: a reply asked for any earlier account must never match again.
  ++state.account_generation;
}

std::optional<EngineLock> lock_if_current(Engine& engine, const AccountStamp& asked) {
  EngineLock state = engine.lock_state();
  if (account_stamp(*state) != asked) return std::nullopt;
  return state;
}

bool still_current(Engine& engine, const AccountStamp& asked) {
  return lock_if_current(engine, asked).has_value();
}

AskedClient asked_client(Engine& engine, WithToken token) {
  EngineLock state = engine.lock_state();
  return asked_client(engine, *state, token);
}

AskedClient asked_client(const Engine& engine, const EngineState& state, WithToken token) {
  const std::optional<std::string> bearer =
      token == WithToken::Yes ? state.settings.token : std::nullopt;
  return {new_api_client(state.settings.server_url, bearer, engine.api_options()),
          account_stamp(state)};
}

}  // namespace velquist
