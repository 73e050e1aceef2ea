/*
 * Sends the VRChat identity read from the log to the service once per user id, then refreshes the
 * account. The state is copied under the lock, the request runs without it, and the result is
 * written back only if the account it was asked for is still current.
 */
#include "app/engine/capture/vrchat_name_sync.h"

#include <optional>
#include <string>
#include <utility>

#include "app/engine/state/account_stamp.h"
#include "app/engine/posting/refresh_me.h"

namespace velquist {

void sync_vrchat_name(Engine& engine) {
  std::optional<std::string> user_id;
  std::optional<std::string> display_name;
  std::optional<AskedClient> asked;
  {
    EngineLock state = engine.lock_state();
    user_id = state->vrchat.user_id;
    display_name = state->vrchat.display_name;
    if (user_id && display_name && state->settings.token &&
        state->of_account.vrc_user_synced != user_id) {
      asked = asked_client(engine, *state);
    }
  }
  if (!asked) return;

  const ApiClient& client = asked->client;
  Result<HttpRequest> request = client.prepare(api::kMeVrc);
  if (!request) return;
  set_json_body(*request, nlohmann::ordered_json{{"vrc_user_id", *user_id},
                                                 {"vrc_display_name", *display_name}});
  Result<HttpResponse> reply = client.send(*request);
  if (!reply || !check_response(std::move(*reply))) return;
  {
    // Sent to an account the person has left: the account they are in now has not heard it.
    std::optional<EngineLock> state = lock_if_current(engine, asked->asked);
    if (!state) return;
    (*state)->of_account.vrc_user_synced = user_id;
  }
  refresh_me(engine);
}

}  // namespace velquist
