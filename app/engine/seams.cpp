#include "app/engine/seams.h"

namespace velquist {

// SEAM(posting): until posting lands, the account is not fetched again and a Ready clip
// waits for the page's post.
void refresh_me(Engine&) {}
void post_ready_clip(Engine&) {}

// SEAM(engine-loops): until the moment refresh lands, nothing is refreshed.
void refresh_on_vrchat_start_task(std::shared_ptr<Engine>) {}

}  // namespace velquist
