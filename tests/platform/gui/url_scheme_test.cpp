#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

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
  const std::string exec = "\nExec=\"" + program.parent_path().parent_path().string() +
                           "/\\\\$x/velquist\" %u\n";
  EXPECT_NE(entry.find(exec), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velquist;\n"), std::string::npos);
  EXPECT_NE(test::file_contents(config / "mimeapps.list")
                .find("x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop"),
            std::string::npos);
  // Registering again at the next start replaces the entry in place.
  EXPECT_TRUE(register_url_scheme(program));
}

TEST(UrlScheme, AnUnwritableApplicationsFolderIsAnError) {
  const fs::path data = std::getenv("XDG_DATA_HOME");
  fs::create_directories(data);
  std::ofstream(data / "applications") << "a file where the folder belongs";
  EXPECT_FALSE(register_url_scheme("/usr/bin/velquist"));
}

}  // namespace
}  // namespace velquist
