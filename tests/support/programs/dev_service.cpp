// The development service: the tests' stand-in service on 127.0.0.1 with a small "/desktop/"
// page of its own, for trying the whole flow on one machine (scripts/dev-service.sh starts it
// and the tool). It answers as a working service would: an hourly slot open now, pairing by
// device code approved by a click on the page, clip posts accepted. It also writes a VRChat
// output log into the folder it is given, so the page's shutter button stands in for a photo
// taken in VRChat. A development tool only; nothing points the tool here by default.
//
//   velquist_dev_service LOG_FOLDER [--walk [--replays N]]
//
// It prints "http://127.0.0.1:<port>", then a line "clip: ..." for every clip posted, and serves
// until its standard input ends. With --walk the page goes through the whole flow by itself,
// pressing its own buttons as a newcomer would, and each step it reaches is printed as
// "walk: ...": the flow checked without anyone clicking. With --replays N the walk, once the
// clip is posted, plays it back N times on its page as the service's page does (get_last_clip,
// the screen and the selfie in turn, each to `ended`), one "walk: replay ..." line each.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The hourly slot of the hour the service started in, open for an hour from then (not only to
// the hour's end, so a session begun at :59 still has its slot).
struct OpenSlot {
  std::string day;
  std::string hour;
  std::uint64_t from = 0;
  std::uint64_t until = 0;
};

OpenSlot slot_open_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char day[16];
  char hour[4];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  std::strftime(hour, sizeof hour, "%H", &local);
  const std::uint64_t from = now_ms();
  return {day, hour, from, from + 3600 * 1000};
}

// That slot active, and posted once a clip came for it; the "NOW!" slot waits.
std::string moment_reply(const OpenSlot& open, bool posted) {
  const nlohmann::json slot{{"slot", open.hour},     {"kind", "hourly"},        {"state", "active"},
                            {"started_at", open.from}, {"window_ends_at", open.until},
                            {"deadline", open.until}, {"posted", posted}};
  const nlohmann::json waiting{{"slot", "now"},      {"kind", "now"},     {"state", "waiting"},
                               {"started_at", nullptr}, {"window_ends_at", nullptr},
                               {"deadline", nullptr}, {"posted", false}};
  const nlohmann::json posted_slots =
      posted ? nlohmann::json::array({open.hour}) : nlohmann::json::array();
  return nlohmann::json{{"day", open.day},    {"active", slot},       {"now", waiting},
                        {"posted_slots", posted_slots}, {"server_now", now_ms()}}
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
const walking = __WALKING__;
const replays = __REPLAYS__;
const $ = (id) => document.getElementById(id);
const say = (text) => { $('answer').textContent = text; };
const call = (command) => tool.core.invoke(command).then(
    (value) => say(command + ': ' + JSON.stringify(value)), (error) => say(command + ': ' + error));
let latest = null;
function show(status) {
  latest = status;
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

// Plays the last clip's part to its end in a video on the page, as the service's page does; a
// play whose time stands still for 10 s, not paused, has stopped for good.
async function replay(part) {
  const bytes = await tool.core.invoke('get_last_clip', {part});
  const video = document.createElement('video');
  video.muted = true;
  document.body.appendChild(video);
  let settled = false;
  const end = new Promise((resolve) => {
    video.addEventListener('ended', () => resolve('ended'));
    video.addEventListener('error', () => resolve('error'));
    let time = -1;
    let since = performance.now();
    const look = () => {
      if (settled) return;
      if (video.paused || video.currentTime !== time) {
        time = video.currentTime;
        since = performance.now();
      } else if (performance.now() - since > 10000) {
        return resolve('stalled');
      }
      setTimeout(look, 100);
    };
    look();
  });
  video.src = URL.createObjectURL(new Blob([bytes], {type: 'video/mp4'}));
  const played = await video.play().then(() => 'playing', (e) => 'play refused: ' + e.name);
  const how = played === 'playing' ? await end : played;
  settled = true;
  const result = {how, time: video.currentTime, duration: video.duration, bytes: bytes.byteLength};
  URL.revokeObjectURL(video.src);
  video.remove();
  return result;
}

async function walk() {
  const step = (text) => fetch('/dev/walk', {method: 'POST', body: text});
  const until = async (what, test, seconds) => {
    for (let tenths = 0; tenths < seconds * 10; ++tenths) {
      if (latest && test(latest)) return latest;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error('no ' + what + ' within ' + seconds + ' s (' + $('answer').textContent + ')');
  };
  try {
    $('pair').click();
    const code = (await until('pairing code', (s) => s.pairing, 20)).pairing.user_code;
    await step('code shown ' + code);
    $('approve').click();
    await until('pairing', (s) => s.paired && !s.pairing, 30);
    await step('paired');
    const slot = (await until('armed slot', (s) => s.capture.state === 'armed', 60)).capture.target;
    await step('slot announced ' + slot.kind + ' ' + slot.slot);
    $('shutter').click();
    await until('staged clip', (s) => s.capture.state === 'ready', 60);
    await step('clip recorded');
    $('post').click();
    await until('posted clip', (s) => s.last_clip && s.capture.state === 'idle', 60);
    await step('clip posted');
    let ended = 0;
    for (let i = 1; i <= replays; ++i) {
      const part = i % 2 ? 'screen' : 'selfie';
      const how = await replay(part);
      if (how.how === 'ended') ++ended;
      await step('replay ' + i + ' ' + part + ': ' + JSON.stringify(how));
    }
    if (replays) await step('replays ended: ' + ended + ' of ' + replays);
    $('signout').click();
    await until('sign-out', (s) => !s.paired, 30);
    await step('signed out');
  } catch (error) {
    await step('failed: ' + error.message + '; last status ' + JSON.stringify(latest));
  }
}
if (tool && walking) walk();
</script></body></html>)";

// The page, walking the flow by itself or not, with that many replays of the posted clip.
std::string desktop_page(bool walking, int replays) {
  std::string page = kDesktopPage;
  const std::string marker = "__WALKING__";
  page.replace(page.find(marker), marker.size(), walking ? "true" : "false");
  const std::string replays_marker = "__REPLAYS__";
  page.replace(page.find(replays_marker), replays_marker.size(), std::to_string(replays));
  return page;
}

// What a posted clip carried, as one line: the text fields with their values, the files with
// their sizes.
std::string clip_line(const RecordedRequest& request) {
  std::string line = "clip:";
  for (const auto& part : request.parts) {
    line += " " + part.name;
    if (part.file_name.empty()) {
      line += "=" + part.content.substr(0, 40);
    } else {
      line += "(" + std::to_string(part.content.size()) + " bytes)";
    }
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const bool walking = argc >= 3 && std::string(argv[2]) == "--walk";
  int replays = 0;
  if (argc == 5 && walking && std::string(argv[3]) == "--replays") replays = std::atoi(argv[4]);
  if ((argc != 2 && argc != 3 && argc != 5) || (argc > 2 && !walking) ||
      (argc == 5 && replays <= 0)) {
    std::cerr << "usage: velquist_dev_service LOG_FOLDER [--walk [--replays N]]\n";
    return 2;
  }
  velquist::test::FakeVrchatLog log{std::filesystem::path(argv[1])};
  log.user_authenticated("DevPlayer");
  log.joined_world();
  std::mutex log_mutex;
  std::mutex approval_mutex;
  bool approved = false;
  const OpenSlot open = slot_open_now();
  std::atomic<bool> posted = false;
  std::mutex output_mutex;
  const auto print = [&output_mutex](const std::string& line) {
    std::lock_guard hold(output_mutex);
    std::cout << line << std::endl;
  };

  velquist::test::StandInService service;
  velquist::test::serve_account_routes(service);
  service.on("GET", "/desktop/", velquist::test::html_reply(desktop_page(walking, replays)));
  service.on("GET", "/device/verify",
             velquist::test::html_reply("<p>Approve the code from the tool's page.</p>"));
  service.on("GET", "/api/moment", [&open, &posted](const RecordedRequest&) {
    return Reply::json(moment_reply(open, posted));
  });
  service.on("GET", "/api/me", [](const RecordedRequest& request) {
    const bool paired = request.header("Authorization") == std::string("Bearer ") + kDevToken;
    return Reply::json(paired ? R"({"user":{"id":"u1","display_name":"Dev","is_guest":false},)"
                                R"("analytics_id":"a1","analytics_consent":false})"
                              : R"({"user":{"id":"g1","display_name":"Guest","is_guest":true},)"
                                R"("analytics_id":"a1","analytics_consent":null})");
  });
  service.on("PUT", "/api/me/vrc", Reply::text(204, ""));
  service.on("POST", "/api/clips", [&](const RecordedRequest& request) {
    print(clip_line(request));
    posted = true;
    return Reply::json("{}", 201);
  });
  service.on("POST", "/dev/walk", [&](const RecordedRequest& request) {
    print("walk: " + request.body);
    return Reply::text(204, "");
  });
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

  print(service.url());
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
