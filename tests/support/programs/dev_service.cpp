// The development service: the tests' stand-in service on 127.0.0.1 with a small "/desktop/"
// page of its own, for trying the whole flow on one machine (scripts/dev-service.sh starts it
// and the tool). It answers as a working service would: an hourly slot open now, pairing by
// device code approved by a click on the page, clip posts accepted. It also writes a VRChat
// output log into the folder it is given, so the page's shutter button stands in for a photo
// taken in VRChat. A development tool only; nothing points the tool here by default.
//
//   velquist_dev_service LOG_FOLDER     prints "http://127.0.0.1:<port>", serves until stdin ends
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_vrchat_log.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"

namespace {

using velquist::test::Reply;
using velquist::test::RecordedRequest;

constexpr const char* kDevToken = "dev-token";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The current hour's slot, open for the rest of the hour; the "NOW!" slot waits.
std::string moment_reply() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char day[16];
  char hour[4];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  std::strftime(hour, sizeof hour, "%H", &local);
  const std::uint64_t ms = now_ms();
  const std::uint64_t hour_start = ms - (static_cast<std::uint64_t>(local.tm_min) * 60 + local.tm_sec) * 1000;
  const std::uint64_t hour_end = hour_start + 3600 * 1000;
  const nlohmann::json slot{{"slot", hour},        {"kind", "hourly"},        {"state", "active"},
                            {"started_at", hour_start}, {"window_ends_at", hour_end},
                            {"deadline", hour_end},  {"posted", false}};
  const nlohmann::json waiting{{"slot", "now"},      {"kind", "now"},     {"state", "waiting"},
                               {"started_at", nullptr}, {"window_ends_at", nullptr},
                               {"deadline", nullptr}, {"posted", false}};
  return nlohmann::json{{"day", day},         {"active", slot},       {"now", waiting},
                        {"posted_slots", nlohmann::json::array()}, {"server_now", ms}}
      .dump();
}

constexpr const char* kDesktopPage = R"(<!doctype html><html><head><meta charset="utf-8">
<title>Velquist development service</title>
<style>body{font:15px sans-serif;margin:2em;max-width:46em}button{margin:.2em}
pre{background:#f4f1ec;padding:1em;white-space:pre-wrap;max-height:24em;overflow:auto}
#code{font-size:2em;letter-spacing:.1em}</style></head><body>
<h1>Velquist development service</h1>
<p>A stand-in of the service for development. Pair the tool, take a photo in the stand-in
VRChat, then post the recorded clip.</p>
<p><button id="pair">Pair by device code</button> <span id="code"></span>
<button id="approve" hidden>Approve this code</button></p>
<p><button id="shutter">Take a photo in VRChat (stand-in log)</button>
<button id="post">Post the staged clip</button>
<button id="signout">Sign out</button></p>
<p id="answer"></p>
<h2>Status</h2><pre id="status">waiting for the first status event</pre>
<script>
const tool = window.__VELQUIST__;
const $ = (id) => document.getElementById(id);
const say = (text) => { $('answer').textContent = text; };
const call = (command) => tool.core.invoke(command).then(
    (value) => say(command + ': ' + JSON.stringify(value)), (error) => say(command + ': ' + error));
function show(status) {
  $('status').textContent = JSON.stringify(status, null, 2);
  const pairing = status && status.pairing;
  $('code').textContent = pairing ? pairing.user_code : '';
  $('approve').hidden = !pairing;
}
if (!tool) {
  say('Open this page in the tool: it has no access to the tool here.');
} else {
  tool.event.listen('status', (e) => show(e.payload));
  tool.core.invoke('get_status').then(show, (error) => say(String(error)));
  $('pair').onclick = () => call('start_pairing');
  $('post').onclick = () => call('post_staged');
  $('signout').onclick = () => call('sign_out');
}
$('approve').onclick = () => fetch('/dev/approve', {method: 'POST'}).then(() => say('approved'));
$('shutter').onclick = () => fetch('/dev/shutter', {method: 'POST'}).then(() => say('photo taken'));
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velquist_dev_service LOG_FOLDER\n";
    return 2;
  }
  velquist::test::FakeVrchatLog log{std::filesystem::path(argv[1])};
  log.user_authenticated("DevPlayer");
  log.joined_world();
  std::mutex log_mutex;
  std::mutex approval_mutex;
  bool approved = false;

  velquist::test::StandInService service;
  velquist::test::serve_account_routes(service);
  service.on("GET", "/desktop/", velquist::test::html_reply(kDesktopPage));
  service.on("GET", "/device/verify",
             velquist::test::html_reply("<p>Approve the code from the tool's page.</p>"));
  service.on("GET", "/api/moment", [](const RecordedRequest&) { return Reply::json(moment_reply()); });
  service.on("GET", "/api/me", [](const RecordedRequest& request) {
    const bool paired = request.header("Authorization") == std::string("Bearer ") + kDevToken;
    return Reply::json(paired ? R"({"user":{"id":"u1","display_name":"Dev","is_guest":false},)"
                                R"("analytics_id":"a1","analytics_consent":false})"
                              : R"({"user":{"id":"g1","display_name":"Guest","is_guest":true},)"
                                R"("analytics_id":"a1","analytics_consent":null})");
  });
  service.on("PUT", "/api/me/vrc", Reply::text(204, ""));
  service.on("POST", "/api/clips", Reply::json("{}", 201));
  service.on("POST", "/api/device/poll", [&](const RecordedRequest&) {
    std::lock_guard hold(approval_mutex);
    if (!approved) return Reply::json(R"({"status":"pending"})");
    approved = false;
    return Reply::json(std::string(R"({"status":"approved","token":")") + kDevToken + "\"}");
  });
  service.on("POST", "/dev/approve", [&](const RecordedRequest&) {
    std::lock_guard hold(approval_mutex);
    approved = true;
    return Reply::text(204, "");
  });
  service.on("POST", "/dev/shutter", [&](const RecordedRequest&) {
    std::lock_guard hold(log_mutex);
    log.screenshot();
    return Reply::text(204, "");
  });

  std::cout << service.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
