#include "platform/desktop/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;

TEST(DesktopExecArgument, QuotesEveryReservedCharacter) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/velquist", R"("/usr/bin/velquist")"},
      {"/opt/my apps/velquist", R"("/opt/my apps/velquist")"},
      {"/opt/100%/v", R"("/opt/100%%/v")"},
      {"/opt/$HOME/`id`/v", R"("/opt/\\$HOME/\\`id\\`/v")"},
      {R"(/opt/a"b\c/v)", R"("/opt/a\\"b\\\\c/v")"},
  };
  for (const auto& c : cases) {
    auto exec = desktop_exec_argument(c.path);
    ASSERT_TRUE(exec) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  EXPECT_FALSE(desktop_exec_argument("/opt/a\nExec=evil"));
}

TEST(Autostart, EnableWritesTheMinimizedEntryAndDisableRemovesIt) {
  auto path = autostart_entry_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" /
                       "jp.tennabrook.velquist.desktop");
  EXPECT_EQ(autostart_is_enabled(), false);

  ASSERT_TRUE(autostart_enable("/opt/my apps/velquist"));
  EXPECT_EQ(autostart_is_enabled(), true);
  EXPECT_NE(test::file_contents(*path).find("\nExec=\"/opt/my apps/velquist\" --minimized\n"),
            std::string::npos);

  ASSERT_TRUE(autostart_disable());
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(autostart_is_enabled(), false);
  EXPECT_TRUE(autostart_disable());
}

TEST(Autostart, AnEntryThatHidesOrDisablesItselfIsNotEnabled) {
  auto path = autostart_entry_path();
  ASSERT_TRUE(path);
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled = false"}) {
    ASSERT_TRUE(write_desktop_file(*path, std::string("[Desktop Entry]\nExec=v\n") + line + "\n"));
    EXPECT_EQ(autostart_is_enabled(), false) << line;
  }
  // The same keys in another group say nothing about the entry.
  ASSERT_TRUE(
      write_desktop_file(*path, "[Desktop Entry]\nExec=v\n[Desktop Action x]\nHidden=true\n"));
  EXPECT_EQ(autostart_is_enabled(), true);
}

// A FIFO where the entry or its temporary file belongs would hold the event loop, and a link
// to /dev/zero would be read for ever: the entry counts as absent, and enabling replaces both.
TEST(Autostart, AnEntryThatIsNoFileHoldsNothing) {
  auto path = autostart_entry_path();
  ASSERT_TRUE(path);
  fs::create_directories(path->parent_path());
  const fs::path temporary = path->string() + ".tmp";
  const std::function<void(const fs::path&)> plants[] = {
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
  };
  for (const auto& plant : plants) {
    plant(*path);
    EXPECT_EQ(autostart_is_enabled(), false);
    fs::remove(*path);
    plant(temporary);
    ASSERT_TRUE(autostart_enable("/usr/bin/velquist"));
    EXPECT_EQ(autostart_is_enabled(), true);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*path)));
    ASSERT_TRUE(autostart_disable());
  }
}

}  // namespace
}  // namespace velquist
