#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velquist {

// One plain text item of the tray's menu.
struct TrayItem {
  std::string id;
  std::string label;
};

// The tray's picture as red, green, blue and alpha bytes, rows from the top.
struct TrayPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct TrayIconSpec {
  // The indicator's name on the bus; also the picture's file name.
  std::string name;
  // Shown by the host where it would show a tooltip.
  std::string title;
  std::vector<TrayItem> items;
  // The item a middle click (the host's secondary activation) runs.
  std::string secondary_item;
  // Absent: the tray has no picture of its own.
  std::optional<TrayPicture> picture;
  // Where the picture is written for the host to read.
  std::filesystem::path picture_dir;
  // Runs on the GTK thread with the chosen item's id.
  std::function<void(const std::string& id)> on_item;
};

// GTK thread, once. Shows the tray icon through the desktop's StatusNotifier host (or the
// library's own fallback). A missing host is not an error: it is logged when the library
// reports it, and a host that appears later still shows the icon. A picture that cannot be
// written leaves the tray without one.
Result<void> create_tray_icon(TrayIconSpec request);

// GTK thread. Runs `work` once the tray host has answered the icon's registration on the bus (or
// the library found no host), or after `limit`, whichever comes first; at once when there is no
// tray icon or the answer has come. The answer is read on the GTK thread, so work that holds
// that thread for long (building the window and its web view) waits for it to keep the tray
// from appearing late.
void after_tray_answer(std::function<void()> work, std::chrono::milliseconds limit);

// GTK thread. Replaces the title and the menu; false when there is no tray icon.
bool update_tray_icon(const std::string& title, const std::vector<TrayItem>& items);

}  // namespace velquist
