#pragma once

// SEAM: operations other branches own, which this branch calls before they are in main.
// Each block is deleted, and its callers include the owner's header instead, once the
// owner's work is merged.

#include <memory>

#include "app/engine/engine.h"

namespace velquist {

// SEAM(posting): the account refresh and the automatic post.
void refresh_me(Engine& engine);
void post_ready_clip(Engine& engine);

// SEAM(engine-loops): the one-shot moment refresh when VRChat starts.
void refresh_on_vrchat_start_task(std::shared_ptr<Engine> engine);

}  // namespace velquist
