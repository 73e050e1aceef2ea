/*
 * Checks the OSC encoder against hand-written byte strings and checks `send_osc` over a loopback
 * UDP socket. `bytes` turns each golden hex string into the vector that `encode_osc_message` must
 * return. The send tests use a `UdpListener` to catch the datagram and read back the log file
 * given to `set_log_file`, one line per send. The closed-port case checks that a send with no
 * receiver still reports success.
 */
#include "core/vrchat/osc.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/diagnostics/diag_log.h"
#include "tests/support/temp_home.h"
#include "tests/support/udp_listener.h"

namespace velquist {
namespace {

// Reads two hex digits at a time and skips spaces. At a space, `--i` cancels the loop's `+= 2`, so
// scanning resumes one character later. For example, "ab cd" gives {0xab, 0xcd}. A trailing odd
// digit is dropped by the `i + 1 < size` bound, and a non-hex pair makes `std::stoi` throw.
std::vector<std::uint8_t> bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(EncodeOscMessage, GoldenBytes) {
  const struct {
    std::string_view address;
    std::vector<OscArg> args;
    std::string_view hex;
  } cases[] = {
      {"/usercamera/Mode",
       {OscArg::Int{2}},
       "2f757365 7263616d 6572612f 4d6f6465 00000000 2c690000 00000002"},
      {"/usercamera/Mode",
       {OscArg::Int{0}},
       "2f757365 7263616d 6572612f 4d6f6465 00000000 2c690000 00000000"},
      {"/usercamera/Streaming",
       {OscArg::Bool{true}},
       "2f757365 7263616d 6572612f 53747265 616d696e 67000000 2c540000"},
      {"/usercamera/Streaming",
       {OscArg::Bool{false}},
       "2f757365 7263616d 6572612f 53747265 616d696e 67000000 2c460000"},
      {"/usercamera/LookAtMe",
       {OscArg::Bool{true}},
       "2f757365 7263616d 6572612f 4c6f6f6b 41744d65 00000000 2c540000"},
      {"/a", {OscArg::Int{-1}}, "2f610000 2c690000 ffffffff"},
      {"/a", {OscArg::Float{1.0f}}, "2f610000 2c660000 3f800000"},
      {"/abc",
       {OscArg::Int{1}, OscArg::Bool{false}, OscArg::Float{-2.5f}},
       "2f616263 00000000 2c694666 00000000 00000001 c0200000"},
      {"/x", {}, "2f780000 2c000000"},
  };
  // The address is streamed into the failure message so a mismatch names its case.
  for (const auto& c : cases) {
    EXPECT_EQ(encode_osc_message(c.address, c.args), bytes(c.hex)) << c.address;
  }
}

TEST(SendOsc, OneDatagramFromLoopbackAndALogLine) {
  const auto log = test::make_temp_dir("osc") / "dual-recording.log";
  // Sends are logged to this file, which is read back after the three sends below.
  set_log_file(log);
  test::UdpListener listener;
  ASSERT_TRUE(send_osc(listener.port(), "/usercamera/Mode", {OscArg::Int{2}}));

  const auto received = listener.receive();
  ASSERT_TRUE(received);
  const auto expected = encode_osc_message("/usercamera/Mode", {{OscArg::Int{2}}});
  EXPECT_EQ(received->bytes, std::string(expected.begin(), expected.end()));
  // 28 bytes is seven four-byte words, the same length as the first golden case.
  EXPECT_EQ(received->bytes.size(), 28u);
  EXPECT_EQ(received->from_address, INADDR_LOOPBACK);
  // The datagram comes from a separate sending socket, not from the listener's own port.
  EXPECT_NE(received->from_port, listener.port());
  // A zero timeout confirms that exactly one datagram was sent.
  EXPECT_FALSE(listener.receive(std::chrono::milliseconds(0)));

  ASSERT_TRUE(send_osc(listener.port(), "/usercamera/LookAtMe", {OscArg::Bool{false}}));
  ASSERT_TRUE(send_osc(listener.port(), "/f", {OscArg::Float{1.5f}, OscArg::Float{2.0f}}));
  std::ifstream in(log);
  std::vector<std::string> lines;
  // Drops everything up to and including the first space on each line. A line with no space keeps
  // its whole text, since `npos + 1` wraps to 0.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "[osc] -> 127.0.0.1:" + std::to_string(listener.port()) + " /usercamera/Mode [Int(2)]",
          "[osc] -> 127.0.0.1:" + std::to_string(listener.port()) +
              " /usercamera/LookAtMe [Bool(false)]",
          "[osc] -> 127.0.0.1:" + std::to_string(listener.port()) + " /f [Float(1.5), Float(2.0)]",
      }));
}

// The port belonged to a listener that has been destroyed, so nothing receives on it, yet
// `send_osc` must still return true.
TEST(SendOsc, NobodyListeningIsNotAnError) {
  std::uint16_t port = 0;
  {
    test::UdpListener listener;
    port = listener.port();
  }
  EXPECT_TRUE(send_osc(port, "/usercamera/Streaming", {OscArg::Bool{false}}));
}

}  // namespace
}  // namespace velquist
