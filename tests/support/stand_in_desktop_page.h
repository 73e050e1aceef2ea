#pragma once

// A stand-in of the service's remote UI page "/desktop/" for tests in the real web view. It
// uses only the page's global interface `window.__VELQUIST__`; on load it listens to "status"
// and "telemetry" and sets `window.__standin`:
//   ready   true once both listeners are registered
//   events  every event received: {event, payload}
//   page    `typeof window.webkit` in the page's own world ("undefined": no handler reachable)
//   frame   the cross-origin frame's report, a JSON text {own, webkit, top}
// It carries links for navigation tests: #other (another origin), #mail (mailto), #blank
// (target=_blank), #file (file:), #same (a page of its own origin outside "/desktop/").

#include <string>

#include "tests/support/stand_in_service.h"

namespace velquist::test {

// Serves the page at "/desktop/" (any query) and "/other/" of `service`, with its frame from
// `frames`, another origin.
void serve_desktop_page(StandInService& service, StandInService& frames);

// An HTML reply.
Reply html_reply(std::string body, int status = 200);

}  // namespace velquist::test
