#include "tests/support/stand_in_desktop_page.h"

namespace velquist::test {

namespace {

std::string desktop_page(const std::string& frame_origin) {
  return R"(<!doctype html><html><head><title>desktop</title></head><body>
<a id="other" href="https://elsewhere.example/page">other</a>
<a id="mail" href="mailto:someone@example.com">mail</a>
<a id="blank" target="_blank" href="https://example.com/new">new window</a>
<a id="file" href="file:///etc/passwd">file</a>
<a id="same" href="/other/">same origin</a>
<iframe src=")" +
         frame_origin + R"(/frame.html"></iframe>
<script>
window.__standin = {events: [], frame: null, ready: false, page: typeof window.webkit};
window.addEventListener('message', (e) => { window.__standin.frame = e.data; });
const core = window.__VELQUIST__;
if (core) {
  const keep = (e) => window.__standin.events.push({event: e.event, payload: e.payload});
  Promise.all([core.event.listen('status', keep), core.event.listen('telemetry', keep)])
    .then(() => { window.__standin.ready = true; }, (e) => { window.__standin.refused = String(e); });
}
</script></body></html>)";
}

// A cross-origin frame reports what it can reach of the program.
constexpr const char* kFramePage = R"(<!doctype html><html><body><script>
let top_interface;
try { top_interface = typeof top.__VELQUIST__; } catch (e) { top_interface = 'blocked'; }
parent.postMessage(JSON.stringify({own: typeof window.__VELQUIST__, webkit: typeof window.webkit,
                                   top: top_interface}), '*');
</script></body></html>)";

}  // namespace

Reply html_reply(std::string body, int status) {
  Reply reply = Reply::text(status, std::move(body));
  reply.content_type = "text/html";
  return reply;
}

void serve_desktop_page(StandInService& service, StandInService& frames) {
  // Both routes get the same page, so a test that follows #same to "/other/" lands on a page that
  // also reports through window.__standin.
  service.on("GET", "/desktop/", html_reply(desktop_page(frames.url())));
  service.on("GET", "/other/", html_reply(desktop_page(frames.url())));
  frames.on("GET", "/frame.html", html_reply(kFramePage));
}

}  // namespace velquist::test
