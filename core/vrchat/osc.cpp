/*
 * Builds OSC 1.0 messages as byte datagrams and sends them over loopback UDP. encode_osc_message
 * writes the NUL-padded address, then a type-tag string built from each argument's variant
 * alternative, then a big-endian 32-bit payload for each Int and Float; a Bool travels in its tag
 * alone. send_osc encodes the message, sends it, and writes a log line only after the send
 * succeeds, with the argument text from args_debug.
 */
#include "core/vrchat/osc.h"

#include <bit>
#include <charconv>
#include <string>

#include "core/diagnostics/diag_log.h"
#include "core/net/loopback_udp.h"

namespace velquist {
namespace {

// At least one NUL is always appended, so a 4-byte string grows to 8 bytes and a 5-byte one also
// to 8. Alignment is measured on the whole buffer, which is aligned here because the address
// starts an empty buffer.
void pad_to_four(std::vector<std::uint8_t>& buffer, std::string_view bytes) {
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  do {
    buffer.push_back(0);
  } while (buffer.size() % 4 != 0);
}

// Most significant byte first: 0x01020304 goes out as 01 02 03 04.
void put_be32(std::vector<std::uint8_t>& buffer, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    buffer.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::string float_text(float v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  std::string out(text, end);
  // Shortest round-trip text such as "1" gets ".0" so it reads as a float; "1.5", "1e+20", "inf"
  // and "nan" are left as they are.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";  // n: inf, nan
  return out;
}

std::string args_debug(std::span<const OscArg> args) {
  struct Text {
    std::string operator()(OscArg::Int a) const { return "Int(" + std::to_string(a.value) + ")"; }
    std::string operator()(OscArg::Bool a) const { return a.value ? "Bool(true)" : "Bool(false)"; }
    std::string operator()(OscArg::Float a) const { return "Float(" + float_text(a.value) + ")"; }
  };
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::visit(Text{}, args[i].value);
  }
  return out + "]";
}

}  // namespace

std::vector<std::uint8_t> encode_osc_message(std::string_view address,
                                             std::span<const OscArg> args) {
  std::vector<std::uint8_t> message;
  pad_to_four(message, address);
  std::string tags = ",";
  for (const OscArg& arg : args) {
    if (const auto* b = std::get_if<OscArg::Bool>(&arg.value)) {
      tags += b->value ? 'T' : 'F';
    } else {
      tags += std::holds_alternative<OscArg::Int>(arg.value) ? 'i' : 'f';
    }
  }
  pad_to_four(message, tags);
  // T and F tags carry no payload, so Bool arguments add no bytes in this loop.
  for (const OscArg& arg : args) {
    if (const auto* i = std::get_if<OscArg::Int>(&arg.value)) {
      put_be32(message, static_cast<std::uint32_t>(i->value));
    } else if (const auto* f = std::get_if<OscArg::Float>(&arg.value)) {
      // The float's bits go out unchanged; for example, 1.0f becomes 3F 80 00 00.
      put_be32(message, std::bit_cast<std::uint32_t>(f->value));
    }
  }
  return message;
}

Result<void> send_osc(std::uint16_t port, std::string_view address,
                      const std::vector<OscArg>& args) {
  const std::vector<std::uint8_t> message = encode_osc_message(address, args);
  // A failed send returns its error and nothing is logged.
  if (auto sent = send_loopback_datagram(port, message); !sent) return sent;
  log_line("[osc] -> 127.0.0.1:" + std::to_string(port) + " " + std::string(address) + " " +
           args_debug(args));
  return {};
}

}  // namespace velquist
