#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/engine/state/settings_file.h"
#include "app/engine/state/token_vault.h"
#include "base/file_text.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {

using namespace std::chrono_literals;

// A private session bus on which a stand-in owns the Secret Service's name and never answers.
// The process talks to no other bus, so this test lives in a file of its own.
TEST(SilentSecretService, EveryCallIsCancelledAndTheTokenStaysInMemory) {
  test::ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.running());
  const auto address = bus.read_line(10s);
  ASSERT_TRUE(address && !address->empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  test::ChildProcess service({"/usr/bin/python3",
                              VELQUIST_SOURCE_DIR "/tests/support/programs/silent_secret_service.py",
                              *address});
  ASSERT_EQ(service.read_line(10s), "ready");

  auto store = make_desktop_secret_store(300ms);
  for (const auto& call : {+[](SecretStore& s) { return s.lookup("https://a").error(); },
                           +[](SecretStore& s) { return s.store("https://a", "tok").error(); },
                           +[](SecretStore& s) { return s.clear("https://a").error(); }}) {
    const Error error = call(*store);
    EXPECT_NE(error.full_text().find("did not answer within 300 ms"), std::string::npos)
        << error.full_text();
  }

  // Start, a settings write and a sign-in: the token lives on in memory, one line tells why.
  const std::filesystem::path path = test::make_temp_dir("settings") / "settings.json";
  std::ofstream(path) << R"({"token":"from-file"})";
  TokenVault vault(*store);
  testing::internal::CaptureStderr();
  Settings settings = load_settings(path, vault);
  ASSERT_TRUE(write_settings(settings, path, vault));
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(settings.token, std::optional<std::string>("from-file"));
  EXPECT_EQ(read_file_text(path).value_or("").find("from-file"), std::string::npos);
  EXPECT_EQ(lines.find("from-file"), std::string::npos) << lines;
  EXPECT_NE(lines.find("メモリにだけ保持します"), std::string::npos) << lines;
}

}  // namespace
}  // namespace velquist
