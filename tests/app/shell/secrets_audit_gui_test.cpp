// A whole account's life against the stand-in service: the tool set up in the user's own
// folders with the session's keyring, paired by device code, linked again through the browser,
// a clip posted, signed out. Afterwards no device token, pass phrase or pairing code of that
// life may be found where it does not belong: in a file under the user's folders, a diagnostic
// line, a payload for the page, something shown or opened, a request that has no use for it,
// or the keyring's files on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/context/app_context.h"
#include "app/engine/state/engine.h"
#include "app/engine/state/token_vault.h"
#include "app/shell/commands/command_handlers.h"
#include "app/shell/engine_tasks.h"
#include "app/shell/setup.h"
#include "app/shell/shell_app.h"
#include "base/ui_language.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_shell.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/manual_runtime.h"
#include "tests/support/opened_urls.h"
#include "tests/support/program_run.h"
#include "tests/support/stand_in_desktop_page.h"
#include "tests/support/stand_in_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_server.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::RecordedRequest;
using test::Reply;
using namespace std::chrono_literals;

// Queues the tasks for the test to run, leaving out the endless loops and the window, which
// have no part in this run.
class OneShotRuntime final : public Runtime {
 public:
  void spawn(std::string name, std::function<void()> task) override {
    if (!kLeftOut.contains(name)) queue.spawn(std::move(name), std::move(task));
  }
  void spawn_blocking(std::string name, std::function<void()> task) override {
    if (!kLeftOut.contains(name)) queue.spawn_blocking(std::move(name), std::move(task));
  }
  test::ManualRuntime queue;

 private:
  inline static const std::set<std::string, std::less<>> kLeftOut = {"vrchat_watcher", "tick_loop",
                                                                     "open_main_window"};
};

struct Secret {
  std::string name;
  std::string value;
};

// Every secret of `secrets` found in `text`, except those `allowed` there, as "NAME in WHERE".
class LeakReport {
 public:
  void scan(const std::vector<Secret>& secrets, const std::string& where, std::string_view text,
            const std::set<std::string>& allowed = {}) {
    for (const Secret& s : secrets) {
      if (!allowed.contains(s.name) && text.find(s.value) != std::string_view::npos) {
        found.push_back(s.name + " in " + where);
      }
    }
  }
  std::vector<std::string> found;
};

// Every regular file under `root`, links not followed, with its name as part of its text.
void scan_tree(LeakReport& report, const std::vector<Secret>& secrets, const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    report.scan(secrets, "the name " + path.string(), path.string());
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      report.scan(secrets, path.string(), test::file_contents(path));
    }
  }
  ASSERT_FALSE(ec) << root << ": " << ec.message();
}

// The folder in which the session's Secret Service keeps its keyrings on disk: the data
// folder of the process that owns the service's bus name.
std::optional<fs::path> keyring_folder() {
  FILE* pipe = ::popen(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
      "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null",
      "r");
  if (pipe == nullptr) return std::nullopt;
  std::string reply;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) reply += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  const auto at = reply.find("uint32 ");
  if (at == std::string::npos) return std::nullopt;
  const std::string pid =
      reply.substr(at + 7, reply.find_first_not_of("0123456789", at + 7) - at - 7);

  std::map<std::string, std::string> environment;
  std::istringstream entries(test::file_contents("/proc/" + pid + "/environ"));
  for (std::string entry; std::getline(entries, entry, '\0');) {
    if (const auto eq = entry.find('='); eq != std::string::npos) {
      environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  if (!environment["XDG_DATA_HOME"].empty())
    return fs::path(environment["XDG_DATA_HOME"]) / "keyrings";
  if (environment["HOME"].empty()) return std::nullopt;
  return fs::path(environment["HOME"]) / ".local/share/keyrings";
}

// `root` and every process descended from it, each with its command line.
std::map<int, std::string> process_tree(int root) {
  std::map<int, int> parents;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent follows the name in parentheses, which may itself hold ")".
    const std::string stat = test::file_contents(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    if (rest >> state >> parent) parents[std::stoi(name)] = parent;
  }
  std::map<int, std::string> tree{
      {root, test::file_contents("/proc/" + std::to_string(root) + "/cmdline")}};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (tree.contains(parent) && !tree.contains(pid)) {
        tree[pid] = test::file_contents("/proc/" + std::to_string(pid) + "/cmdline");
        grew = true;
      }
    }
  }
  return tree;
}

bool received(const test::StandInService& service, const std::string& path,
              std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    for (const auto& request : service.requests()) {
      if (request.path == path) return true;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string output_text(const Result<CommandOutput>& result) {
  if (!result) return "error: " + result.error().full_text();
  return std::get<JsonText>(*result).text;
}

class SecretsAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      if (test::running_in_ci()) FAIL() << "no D-Bus session bus";
      GTEST_SKIP() << "no D-Bus session bus";
    }
    store_ = make_desktop_secret_store();
    // The first call starts the Secret Service, should the bus start it on demand.
    ASSERT_TRUE(store_->lookup("http://127.0.0.1:1"));
    const std::optional<fs::path> keyrings = keyring_folder();
    if (!keyrings) {
      if (test::running_in_ci()) FAIL() << "the Secret Service's folder is unknown";
      GTEST_SKIP() << "the Secret Service's folder is unknown";
    }
    keyrings_ = *keyrings;
    tokens_ = std::make_unique<TokenVault>(*store_);
    script_service();
  }

  void script_service() {
    const std::string verification = service_.url() + "/device/verify?code=" + kUserCode;
    const json start = {{"device_code", kDeviceCode},
                        {"user_code", kUserCode},
                        {"verification_url", verification},
                        {"interval", 5}};
    service_.on("POST", "/api/device/start", Reply::json(start.dump()));
    service_.on("POST", "/api/device/poll",
                {Reply::json(R"({"status":"pending"})"),
                 Reply::json(json{{"status", "approved"}, {"token", kDeviceToken}}.dump())});
    service_.on("GET", "/api/me",
                Reply::json(R"({"user":{"id":"u1","display_name":"Ann"},)"
                            R"("analytics_id":"a1","analytics_consent":true})"));
    service_.on("GET", "/api/moment",
                Reply::json(R"({"day":"2026-01-01","now":["now","now","waiting",null,null,)"
                            R"(null,false],"posted_slots":[]})"));
    service_.on("GET", std::string("/api/device/link/") + kLinkCode,
                Reply::json(R"({"display_name":"Ann","friend_code":"F1","is_guest":false})"));
    service_.on("POST", "/api/device/link/redeem", Reply::json(json{{"token", kLinkToken}}.dump()));
    service_.on("POST", "/api/clips", Reply::json("{}", 201));
    service_.on("POST", "/api/device/logout", Reply::text(204, ""));
  }

  Result<void> set_up_tool() {
    const fs::path roaming = fs::path(std::getenv("XDG_CONFIG_HOME")) / "jp.tennabrook.velquist";
    fs::create_directories(roaming);
    std::ofstream(roaming / "settings.json") << json{{"server_url", server_url_}}.dump();
    const SetupServices services{.port = shell_,
                                 .clock = clock_,
                                 .tokens = *tokens_,
                                 .register_url_scheme = [] { return Result<void>{}; },
                                 .build_tray = [] { return Result<void>{}; }};
    return setup_app(app_, services, {"/usr/bin/velquist"});
  }

  void run_tasks() { runtime_.queue.run_all(); }

  // A recorded clip waiting to be posted, as a capture job leaves it.
  void make_clip_ready(const std::shared_ptr<Engine>& engine) {
    const fs::path folder = engine->paths().clips_dir;
    fs::create_directories(folder);
    CapturedClip clip{
        {"2026-01-01", "09", SlotKind::Hourly}, folder / "clip-1.mp4", folder / "clip-1.jpg"};
    std::ofstream(clip.video) << "video";
    test::write_bytes(clip.poster, test::make_png({.rows = {200, 10, 10}}));
    engine->lock_state()->capture.value = CaptureState::Ready{clip};
  }

  std::vector<std::string> opened_by_app() { return opened_by_app_.list(); }

  // Begins a web link from the page and brings its deep link back; the link's pass phrase.
  std::string link_through_browser(const std::shared_ptr<Engine>& engine) {
    answers_.push_back(output_text(begin_web_link_command(engine)));
    const std::string phrase = take_phrase();
    spawn_deep_link_task(
        engine, "velquist://pair?server=" + server_url_ + "&code=" + kLinkCode + "&n=" + phrase);
    run_tasks();
    return phrase;
  }

  // The pass phrase of the device page opened last, which is where the tool shows it.
  std::string take_phrase() {
    const std::string url = shell_.opened().empty() ? "" : shell_.opened().back();
    const auto at = url.find("&n=");
    EXPECT_NE(at, std::string::npos) << url;
    if (at == std::string::npos) return "no phrase";
    secrets_.push_back({"a pass phrase", url.substr(at + 3)});
    return secrets_.back().value;
  }

  // Every file of the user's folders and of the keyring, as they stand now.
  void scan_files() {
    scan_tree(report_, secrets_, std::getenv("HOME"));
    scan_tree(report_, secrets_, std::getenv("XDG_RUNTIME_DIR"));
    scan_tree(report_, secrets_, keyrings_);
  }

  // Every place a secret could be left, each with what is meant to be there.
  void sweep(const std::string& diagnostics) {
    scan_files();
    report_.scan(secrets_, "the diagnostics", diagnostics);
    for (const std::string& answer : answers_)
      report_.scan(secrets_, "an answer to the page", answer);
    // The page shows the user code of a running pairing, and the page where it is entered.
    for (const auto& event : shell_.events()) {
      json payload = json::parse(event.payload, nullptr, false);
      if (payload.is_object() && payload.contains("pairing")) {
        report_.scan(secrets_, "the pairing shown", payload["pairing"].dump(), {"the user code"});
        payload.erase("pairing");
      }
      report_.scan(secrets_, "the \"" + event.name + "\" event", payload.dump());
    }
    for (const auto& [title, body] : shell_.toasts())
      report_.scan(secrets_, "a toast", title + body);
    for (const auto& c : shell_.confirmations()) {
      report_.scan(secrets_, "the dialog", c.title + c.message);
    }
    // The browser opens the page where the user code is entered, and the device page with the
    // pass phrase that the deep link brings back.
    for (const std::string& url : shell_.opened()) {
      report_.scan(secrets_, "an opened address", url, {"the user code", "a pass phrase"});
    }
    for (const std::string& url : opened_by_app()) report_.scan(secrets_, "an opened address", url);
    // The service gets a token only as the bearer, a code only where it asks for that code.
    for (const RecordedRequest& r : service_.requests()) {
      const std::string where = r.method + " " + r.path;
      std::set<std::string> allowed;
      if (r.path == "/api/device/poll") allowed = {"the device code"};
      if (r.path.starts_with("/api/device/link/")) allowed = {"the link code"};
      std::string text = r.path + "?" + r.query + "\n" + r.body;
      for (const auto& [name, value] : r.headers) {
        if (name != "Authorization") text += "\n" + name + ": " + value;
      }
      for (const auto& part : r.parts) text += "\n" + part.name + part.file_name + part.content;
      report_.scan(secrets_, where, text, allowed);
      if (const auto bearer = r.header("Authorization")) {
        EXPECT_THAT(*bearer, ::testing::AnyOf("Bearer " + std::string(kDeviceToken),
                                              "Bearer " + std::string(kLinkToken)))
            << where;
      }
    }
  }

  static constexpr const char* kDeviceCode = "dc-Q7vN2kR9xW4mT8pL";
  static constexpr const char* kUserCode = "UC7K-M9PX";
  static constexpr const char* kDeviceToken = "tok-device-H3jK8sLq2Zr5Yw";
  static constexpr const char* kLinkCode = "lk-Vb6Nc1Xe4Rt7Ua";
  static constexpr const char* kLinkToken = "tok-link-P9dF2gJ5hM8nQc";

  ScopedUiLanguage language_{UiLanguage::En};
  test::StandInService service_;
  std::string server_url_ = service_.url();
  test::FakeShell shell_;
  test::FakeClock clock_;
  OneShotRuntime runtime_;
  std::unique_ptr<SecretStore> store_;
  std::unique_ptr<TokenVault> tokens_;
  fs::path keyrings_;
  std::vector<Secret> secrets_ = {{"the device code", kDeviceCode},
                                  {"the user code", kUserCode},
                                  {"the link code", kLinkCode},
                                  {"the device-code token", kDeviceToken},
                                  {"the web-link token", kLinkToken}};
  std::vector<std::string> answers_;
  LeakReport report_;
  test::OpenedUrls opened_by_app_;
  ShellApp app_{generate_app_context(), runtime_, opened_by_app_.opener()};
};

TEST_F(SecretsAudit, NoSecretOfAnAccountsLifeIsLeftWhereItDoesNotBelong) {
  testing::internal::CaptureStderr();

  // Never paired nor onboarded: the start begins a web link at once.
  ASSERT_TRUE(set_up_tool());
  const std::shared_ptr<Engine> engine = app_.engine();
  ASSERT_TRUE(engine);
  run_tasks();
  ASSERT_EQ(shell_.opened().size(), 1u);
  take_phrase();

  // Paired by device code instead; the token goes to the keyring.
  answers_.push_back(output_text(start_pairing_command(engine)));
  run_tasks();
  ASSERT_EQ(engine->lock_state()->settings.token, std::optional<std::string>(kDeviceToken));
  const auto in_keyring = store_->lookup(service_.url());
  ASSERT_TRUE(in_keyring) << in_keyring.error().full_text();
  EXPECT_EQ(*in_keyring, std::optional<std::string>(kDeviceToken));
  scan_files();

  // Linked again through the browser, then a clip posted, the page's collection of the usage
  // events, and the sign-out.
  shell_.confirm_answer = true;
  link_through_browser(engine);
  ASSERT_EQ(engine->lock_state()->settings.token, std::optional<std::string>(kLinkToken));
  make_clip_ready(engine);
  answers_.push_back(output_text(post_staged_command(engine)));
  run_tasks();
  answers_.push_back(output_text(take_telemetry_command(engine)));
  answers_.push_back(output_text(get_status_command(engine)));
  // Files are searched before the sign-out as well, which rewrites them.
  scan_files();
  answers_.push_back(output_text(sign_out_command(engine)));
  run_tasks();
  answers_.push_back(output_text(get_status_command(engine)));
  const std::string diagnostics = testing::internal::GetCapturedStderr();

  // The run went as a user's would.
  EXPECT_FALSE(engine->lock_state()->settings.token);
  EXPECT_THAT(answers_, ::testing::Contains(::testing::HasSubstr("upload_success")));
  std::vector<std::string> calls;
  for (const RecordedRequest& r : service_.requests()) calls.push_back(r.method + " " + r.path);
  EXPECT_THAT(calls,
              ::testing::IsSupersetOf({"POST /api/device/poll", "POST /api/device/link/redeem",
                                       "POST /api/clips", "POST /api/device/logout"}));

  sweep(diagnostics);
  EXPECT_THAT(report_.found, ::testing::IsEmpty()) << diagnostics;
}

// The link code is good for a device token until it is redeemed: a preview that cannot be sent
// names its address without it.
TEST_F(SecretsAudit, AFailedLinkPreviewDoesNotShowTheLinkCode) {
  server_url_ = test::closed_port_url();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(set_up_tool());
  const std::shared_ptr<Engine> engine = app_.engine();
  run_tasks();
  link_through_browser(engine);
  const std::string diagnostics = testing::internal::GetCapturedStderr();

  const std::optional<std::string> error = engine->lock_state()->of_account.error;
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, ::testing::HasSubstr("/api/device/link/"));
  sweep(diagnostics);
  EXPECT_THAT(report_.found, ::testing::IsEmpty()) << *error;
}

// The page pairs by device code, waits while the test looks at the paired program, then signs
// out.
constexpr const char* kPairingPage = R"(<!doctype html><html><body><script>
const tool = window.__VELQUIST__;
let stage = 'start';
function next(status) {
  if (stage === 'start') {
    stage = 'pairing';
    tool.core.invoke('start_pairing');
  } else if (stage === 'pairing' && status && status.paired && status.account) {
    stage = 'paired';
    fetch('/page/paired', {method: 'POST'})
        .then(() => tool.core.invoke('sign_out'))
        .then(() => fetch('/page/done', {method: 'POST'}));
  }
}
tool.event.listen('status', (e) => next(e.payload))
    .then(() => tool.core.invoke('get_status')).then(next);
</script></body></html>)";

// The program as a user runs it, paired and signed out by its page: neither it nor a process
// it started carries a secret in its arguments, and its folders (the web view's storage too)
// hold none, while paired or after.
TEST(SecretsAuditProgram, ThePairedProgramAndItsChildrenCarryNoSecret) {
  test::XvfbServer xvfb;
  VELQUIST_REQUIRE_XVFB(xvfb);
  const std::vector<Secret> secrets = {{"the device code", "dc-Wm4Rq8Zt2Kx6Pv"},
                                       {"the user code", "UC3H-T7QN"},
                                       {"the device token", "tok-program-Y5bG9cL1sD7fJ"}};
  test::StandInService service;
  service.on("GET", "/desktop/", test::html_reply(kPairingPage));
  // A verification page the tool does not open, so no browser starts on the test's desktop.
  service.on("POST", "/api/device/start",
             Reply::json(json{
                 {"device_code", secrets[0].value},
                 {"user_code", secrets[1].value},
                 {"verification_url", "about:blank"},
                 {"interval",
                  0}}.dump()));
  service.on("POST", "/api/device/poll",
             Reply::json(json{{"status", "approved"}, {"token", secrets[2].value}}.dump()));
  service.on("GET", "/api/me",
             Reply::json(R"({"user":{"id":"u1","display_name":"Ann"},"analytics_id":"a1",)"
                         R"("analytics_consent":true})"));
  service.on("GET", "/api/moment",
             Reply::json(R"({"day":"2026-01-01","now":["now","now","waiting",null,null,)"
                         R"(null,false],"posted_slots":[]})"));
  service.on("POST", "/api/device/logout", Reply::text(204, ""));
  service.on("POST", "/page/done", Reply::text(204, ""));
  auto looked = std::make_shared<std::promise<void>>();
  service.on("POST", "/page/paired", [seen = looked->get_future().share()](const RecordedRequest&) {
    seen.wait_for(60s);
    return Reply::text(204, "");
  });

  const fs::path home = test::make_temp_dir("audited");
  const fs::path runtime = test::private_runtime_dir();
  auto env = test::user_folders(home, runtime);
  env["VELQUIST_LANG"] = "en";
  fs::create_directories(home / ".config/jp.tennabrook.velquist");
  std::ofstream(home / ".config/jp.tennabrook.velquist/settings.json")
      << json{{"server_url", service.url()}, {"onboarded", true}}.dump();
  test::ProgramRun program({}, env);

  LeakReport report;
  const auto look = [&](const std::string& when) {
    for (const auto& [pid, arguments] : process_tree(program.pid())) {
      report.scan(secrets, "the arguments of " + std::to_string(pid) + " " + when, arguments);
    }
    for (const fs::path& root : {home, runtime}) scan_tree(report, secrets, root);
  };
  ASSERT_TRUE(received(service, "/page/paired", 90s)) << program.error_output();
  look("while paired");
  looked->set_value();
  ASSERT_TRUE(received(service, "/page/done", 30s)) << program.error_output();
  look("after the sign-out");
  report.scan(secrets, "the diagnostics", program.error_output());

  EXPECT_GE(process_tree(program.pid()).size(), 2u) << "the web view's processes";
  EXPECT_THAT(report.found, ::testing::IsEmpty()) << program.error_output();
}

}  // namespace
}  // namespace velquist
