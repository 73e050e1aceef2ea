#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/engine/state/settings_file.h"
#include "app/engine/state/token_vault.h"
#include "platform/secrets/secret_store.h"
#include "tests/support/temp_home.h"
#include "base/file_text.h"

namespace velquist {
namespace {

namespace fs = std::filesystem;

// Against the test session's real gnome-keyring: an old settings.json with the token in clear
// moves it into the keyring, a restart finds it there, and a sign-out removes it.
TEST(TokenKeyring, MigrationRestartAndSignOut) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    if (test::running_in_ci()) FAIL() << "no D-Bus session bus";
    GTEST_SKIP() << "no D-Bus session bus";
  }
  const std::string server = "http://127.0.0.1:" + std::to_string(10000 + ::getpid() % 50000);
  const fs::path path = test::make_temp_dir("settings") / "settings.json";
  std::ofstream(path) << R"({"server_url":")" << server << R"(","token":"legacy-token"})";

  auto store = make_desktop_secret_store();
  {
    TokenVault vault(*store);
    const Settings loaded = load_settings(path, vault);
    EXPECT_EQ(loaded.token, std::optional<std::string>("legacy-token"));
    EXPECT_EQ(read_file_text(path).value_or("").find("legacy-token"), std::string::npos);
  }
  {
    TokenVault restarted(*store);
    Settings loaded = load_settings(path, restarted);
    EXPECT_EQ(loaded.token, std::optional<std::string>("legacy-token"));

    loaded.token.reset();
    ASSERT_TRUE(write_settings(loaded, path, restarted));
  }
  TokenVault after_sign_out(*store);
  EXPECT_EQ(load_settings(path, after_sign_out).token, std::nullopt);
}

}  // namespace
}  // namespace velquist
