#pragma once

#include <string>

#include "app/engine/state/engine.h"
#include "base/error.h"
#include "base/ui_language.h"

namespace velquist {

// The message the XSOverlay overlay shows: compact JSON, keys in ascending byte order, the
// product name in `language`.
std::string xsoverlay_message(const std::string& title, const std::string& body,
                              UiLanguage language);

// Tells the user: a desktop toast always (its failure ignored), and with the `xsoverlay`
// setting on, one datagram to the overlay on the loopback interface. The error is the
// socket's; callers ignore it. Takes the engine lock itself: never call with it held.
Result<void> notify(Engine& engine, const std::string& title, const std::string& body);

}  // namespace velquist
