#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace velquist {

// What a sender announces about its shared texture: the first 16 bytes of the object named
// after the sender, little-endian.
struct SenderInfo {
  std::uint32_t share_handle = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;  // DXGI format number

  bool operator==(const SenderInfo&) const = default;
};

// The sender names in the list's bytes: NUL-separated pieces of 1 to 255 printable ASCII bytes,
// in order; other pieces are skipped.
std::vector<std::string> parse_sender_names(std::span<const std::uint8_t> bytes);

// The list as a developer reads it: ["A", "B"].
std::string sender_list_debug(const std::vector<std::string>& names);

// The names to try, in order: "VRCSender1" if listed, else the first name containing "vrc" in
// any case; then "VRCSender1" in any case.
std::vector<std::string> sender_candidates(const std::vector<std::string>& names);

// A valid info from the record's bytes (at least 16), or nothing.
std::optional<SenderInfo> decode_sender_info(std::span<const std::uint8_t> bytes);

// Whether a sender list is published at all. None on a desktop where no program shares frames
// this way (VRChat under Proton shares its camera inside Wine only), so no sender can appear.
bool sender_list_published();

// The current list of sender names; empty when there is none.
std::vector<std::string> read_sender_names();

// The info of the sender `name`, when it is published and valid.
std::optional<SenderInfo> read_sender_info(std::string_view name);

struct FoundSender {
  std::string name;
  SenderInfo info;
};

// The error text of a search that found no sender in `names` within `search_time`.
std::string no_sender_found_text(std::chrono::milliseconds search_time,
                                 const std::vector<std::string>& names);

// Looks for the camera's sender every 50 ms until `search_time` has passed.
Result<FoundSender> find_sender(Clock& clock, std::chrono::milliseconds search_time);

}  // namespace velquist
