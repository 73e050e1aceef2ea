#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace velquist::test {

// A stand-in for VRChat writing its output log: appends lines in VRChat's own format (time
// stamp, level, the message) to "output_log_<stamp>.txt" in a folder, when the test says so.
// Lines are stamped with `clock`'s local time, in the process's zone or in a zone of VRChat's
// own (Proton's choice, a sandbox's UTC, the zone VRChat started in), and each write leaves the
// log last written at the clock's time, as VRChat's writes do on the machine's clock.
class FakeVrchatLog {
 public:
  static constexpr std::string_view kUserId = "usr_0123abcd-4567-89ef-ABCD-0123456789ab";
  static constexpr std::string_view kWorldId = "wrld_0123abcd-4567-89ef-ABCD-0123456789ab";

  // Creates the folder and an empty log file named after `stamp`.
  explicit FakeVrchatLog(std::filesystem::path folder,
                         std::string_view stamp = "2026-01-01_09-00-00",
                         Clock& clock = system_clock());
  // The log VRChat begins at the clock's time, named by it; in the zone `utc_offset` from UTC
  // when given, else in the process's.
  FakeVrchatLog(std::filesystem::path folder, Clock& clock,
                std::optional<std::chrono::minutes> utc_offset = std::nullopt);

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& file() const { return file_; }

  // Current builds write the sign-in inside the Behaviour channel, older ones without it.
  enum class SignIn { Plain, InBehaviour };

  void user_authenticated(std::string_view display_name, std::string_view user_id = kUserId,
                          SignIn form = SignIn::Plain);
  void joined_world(std::string_view world_id = kWorldId);
  void entered_room(std::string_view name);
  void left_room();
  void screenshot();
  void quit();
  // A line VRChat writes that means nothing to the tool.
  void noise();
  // Appends raw bytes as they are (half lines, broken bytes).
  void raw(std::string_view bytes);

 private:
  void line(std::string_view level, std::string_view message);

  std::filesystem::path folder_;
  std::filesystem::path file_;
  Clock& clock_;
  std::optional<std::chrono::minutes> utc_offset_;
};

}  // namespace velquist::test
