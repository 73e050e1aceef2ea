/*
 * Tests check_device_token. A token is accepted only when it is non-empty, at most
 * kMaxDeviceTokenBytes long and made of visible ASCII; otherwise the error text ends with the
 * reason.
 */
#include "core/service/device_token.h"

#include <gtest/gtest.h>

#include <string>

namespace velquist {
namespace {

// Space, tab, DEL, NUL, CR, LF and any byte above 0x7F are refused. Length counts bytes, so a 3
// MiB token gets the same refusal as one byte over the limit.
TEST(DeviceToken, OnlyHeaderSafeVisibleAsciiOfBoundedLengthIsKept) {
  const struct {
    const char* what;
    std::string token;
    const char* refusal;  // the end of the error; nothing when accepted
  } cases[] = {
      {"typical", "vq_3f9A-._~+/=", nullptr},
      {"one character", "t", nullptr},
      {"at the limit", std::string(kMaxDeviceTokenBytes, 'a'), nullptr},
      {"empty", "", "it is empty"},
      {"one byte over", std::string(kMaxDeviceTokenBytes + 1, 'a'), "longer than 4096 bytes"},
      {"3 MiB", std::string(3 << 20, 'a'), "longer than 4096 bytes"},
      {"CR LF header split", "t\r\nX-Injected: 1", "other than visible ASCII"},
      {"LF alone", "t\nx", "other than visible ASCII"},
      {"NUL", std::string("t\0x", 3), "other than visible ASCII"},
      {"blank", "t x", "other than visible ASCII"},
      {"tab", "t\tx", "other than visible ASCII"},
      {"DEL", "t\x7Fx", "other than visible ASCII"},
      {"UTF-8", "t\xC3\xA9", "other than visible ASCII"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checked = check_device_token(c.token);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << checked.error().full_text();
      continue;
    }
    ASSERT_FALSE(checked);
    const std::string text = checked.error().full_text();
    // Only the prefix and the ending of the text are fixed.
    EXPECT_TRUE(text.starts_with("the service's token cannot be used: ")) << text;
    EXPECT_TRUE(text.ends_with(c.refusal)) << text;
  }
}

}  // namespace
}  // namespace velquist
