#pragma once

#include <string>

#include "app/engine/state/engine.h"

namespace velquist {

// Opens the service's web pages in the browser, signed in when the PC is paired: the service
// hands out a one-time address for `next` ("home", "register", ...). Any failure opens the
// server's own address instead ("/account" of it for "register"). Never fails, changes no
// state, reports nothing to the page; a reply that comes once the person left the account it was
// asked for opens nothing. Takes the engine lock itself.
void web_handoff(Engine& engine, const std::string& next);

}  // namespace velquist
