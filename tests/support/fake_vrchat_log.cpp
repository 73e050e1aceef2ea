#include "tests/support/fake_vrchat_log.h"

#include <fstream>

namespace velquist::test {

FakeVrchatLog::FakeVrchatLog(std::filesystem::path folder, std::string_view stamp)
    : folder_(std::move(folder)), file_(folder_ / ("output_log_" + std::string(stamp) + ".txt")) {
  std::filesystem::create_directories(folder_);
  std::ofstream(file_, std::ios::binary | std::ios::app);
}

void FakeVrchatLog::raw(std::string_view bytes) {
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  out << bytes;
}

void FakeVrchatLog::line(std::string_view level, std::string_view message) {
  std::string text = "2026.01.01 09:00:00 " + std::string(level);
  text.resize(20 + 11, ' ');  // VRChat pads the level to a fixed width
  raw(text + "-  " + std::string(message) + "\r\n");
}

void FakeVrchatLog::user_authenticated(std::string_view display_name, std::string_view user_id,
                                       SignIn form) {
  line("Log", std::string(form == SignIn::InBehaviour ? "[Behaviour] " : "") +
                  "User Authenticated: " + std::string(display_name) + " (" + std::string(user_id) +
                  ")");
}

void FakeVrchatLog::joined_world(std::string_view world_id) {
  line("Log", "[Behaviour] Joining " + std::string(world_id) + ":12345~region(jp)");
}

void FakeVrchatLog::entered_room(std::string_view name) {
  line("Log", "[Behaviour] Entering Room: " + std::string(name));
}

void FakeVrchatLog::left_room() { line("Log", "[Behaviour] OnLeftRoom"); }

void FakeVrchatLog::screenshot() {
  line("Log",
       "[VRC Camera] Took screenshot to: C:\\Users\\steamuser\\Pictures\\VRChat\\"
       "2026-01\\VRChat_2026-01-01_09-00-00.000_1920x1080.png");
}

void FakeVrchatLog::quit() { line("Log", "VRCApplication: OnApplicationQuit at 812.5"); }

void FakeVrchatLog::noise() { line("Debug", "[Network Processing] RPC: 42 calls"); }

}  // namespace velquist::test
