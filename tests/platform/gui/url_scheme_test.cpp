#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/gui/desktop_services.h"
#include "tests/support/temp_home.h"

namespace velquist {
namespace {
namespace fs = std::filesystem;

TEST(UrlScheme, RegistersAHiddenEntryAsTheUsersDefaultHandler) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  // GIO reads back only an entry whose program exists.
  const fs::path program = fs::path(std::getenv("HOME")) / "my apps/$x/velquist";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/true", program);
  const auto registered = register_url_scheme(program);
  ASSERT_TRUE(registered) << registered.error().full_text();

  const std::string entry =
      test::file_contents(data / "applications/jp.tennabrook.velquist-url.desktop");
  const std::string exec = "\nTryExec=" + program.string() + "\nExec=\"" +
                           program.parent_path().parent_path().string() + "/\\\\$x/velquist\" %u\n";
  EXPECT_NE(entry.find(exec), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velquist;\n"), std::string::npos);
  EXPECT_NE(test::file_contents(config / "mimeapps.list")
                .find("x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop"),
            std::string::npos);
  // Registering again at the next start replaces the entry in place.
  EXPECT_TRUE(register_url_scheme(program));
}

// A package's entry hands the links to this very program: a registration of an earlier start
// is taken back, so nothing of the user's outlives the package.
TEST(UrlScheme, UnderASystemEntryNamingThisProgramNothingPerUserStays) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  const fs::path system = test::make_temp_dir("system");
  ASSERT_EQ(::setenv("XDG_DATA_DIRS", system.c_str(), 1), 0);
  const fs::path program = system / "bin/velquist";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/true", program);
  // The user's own choice for another scheme stays as it is.
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=firefox-esr.desktop\n";
  ASSERT_TRUE(register_url_scheme(program));
  const fs::path user_entry = data / "applications/jp.tennabrook.velquist-url.desktop";
  ASSERT_TRUE(fs::exists(user_entry));

  fs::create_directories(system / "applications");
  std::ofstream(system / "applications/jp.tennabrook.velquist.desktop")
      << "[Desktop Entry]\nType=Application\nName=Velquist\nExec=\"" << program.string()
      << "\" %u\nMimeType=x-scheme-handler/velquist;\n";
  const auto registered = register_url_scheme(program);
  ASSERT_TRUE(registered) << registered.error().full_text();
  EXPECT_FALSE(fs::exists(user_entry));
  const std::string list = test::file_contents(config / "mimeapps.list");
  EXPECT_EQ(list.find("velquist-url"), std::string::npos) << list;
  EXPECT_NE(list.find("x-scheme-handler/https=firefox-esr.desktop\n"), std::string::npos) << list;
}

TEST(UrlScheme, AnUnwritableApplicationsFolderIsAnError) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  fs::create_directories(data);
  std::ofstream(data / "applications") << "a file where the folder belongs";
  EXPECT_FALSE(register_url_scheme("/usr/bin/velquist"));
}

}  // namespace
}  // namespace velquist
