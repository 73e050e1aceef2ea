#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/engine/state/engine.h"
#include "app/engine/posting/upload_files.h"
#include "base/error.h"
#include "core/service/api_client.h"
#include "platform/http/http_transport.h"

namespace velquist {

// The service's answer to a clip when it is not an error.
enum class PostOutcome : std::uint8_t {
  Posted = 0,
  TrialLimit = 1,
  AlreadyPosted = 2,
  NotStarted = 3,
  SlotClosed = 4,
};

// One clip to send.
struct ClipUpload {
  std::string slot;
  std::string day;
  std::optional<std::uint64_t> recorded_at;  // only for clips kept in the guest queue
  bool first = false;                        // the clip answers the first-clip offer
  std::optional<std::string> world_id;
  std::optional<std::string> world_name;
  UploadFiles files;
};

struct UploadAnswer {
  PostOutcome outcome = PostOutcome::Posted;
  bool has_selfie = false;  // the request carried the selfie clip
};

// The reply to POST "/api/clips": a 403 "trial_limit" and the 409 refusals are outcomes, any
// other failure is the error the user sees.
Result<PostOutcome> classify_clip_reply(const HttpResponse& reply);

// Sends the clip as POST "/api/clips" with `client` and classifies the reply. Reads the files
// first (so a missing token is `Unauthorized` only after that), never moves or deletes them
// and changes no engine state. Has no guard of its own: callers keep two uploads of one clip
// apart, and act on the answer only while the state the client was built in is current.
Result<UploadAnswer> upload_clip(Engine& engine, ClipUpload upload, const ApiClient& client);

}  // namespace velquist
