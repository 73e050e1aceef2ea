/*
 * Checks that generate_app_context gives one consistent product description. The tests cover the
 * version string reused in the user agent and the remote UI query, the fixed identity fields, the
 * commands that local pages may call, and the decoded default icon.
 */
#include "app/context/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/shell/server_probe.h"
#include "base/product.h"

namespace velquist {
namespace {

TEST(AppContext, CarriesTheProductsOneVersionAndIdentity) {
  const AppContext context = generate_app_context();
  EXPECT_EQ(context.config.version, "0.1.2");
  EXPECT_EQ(std::string(kUserAgent), "Velquist/" + std::string(context.config.version));
  // The address's whole query is "v=" plus the version, here "v=0.1.2".
  EXPECT_EQ(remote_ui_address("https://s.example")->query(),
            "v=" + std::string(context.config.version));
  EXPECT_EQ(context.config.identifier, "jp.tennabrook.velquist");
  EXPECT_EQ(context.config.product_name, "ベルキス");
  EXPECT_EQ(context.config.deep_link_scheme, "velquist");
}

TEST(AppContext, LocalPagesHoldFourRightsAndNoEvents) {
  const AppContext context = generate_app_context();
  // Each of the four rights allows the main window's own pages, and none is a denial.
  ASSERT_EQ(context.local_rights.size(), 4u);
  for (const CommandRight& right : context.local_rights) {
    EXPECT_TRUE(right.own_pages);
    EXPECT_FALSE(right.deny);
    EXPECT_EQ(right.window, "main");
  }
  std::vector<std::string> commands;
  for (const CommandRight& right : context.local_rights) commands.push_back(right.command);
  // The vectors are compared in order, so the rights must also come out in this order.
  EXPECT_EQ(commands, (std::vector<std::string>{"app_version", "get_status", "retry_remote",
                                                "set_server_url"}));
}

TEST(AppContext, TheApplicationIconDecodesToRgba) {
  const AppContext context = generate_app_context();
  // The icon is optional, and the ASSERT stops before the dereference below.
  ASSERT_TRUE(context.default_window_icon);
  const IconImage& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  // 256 * 256 * 4 = 262144 bytes, so the rows carry no padding.
  ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
  // Transparent corner, opaque dark ring, accent centre: rows top down, red first.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 128, column 38: (32768 + 38) * 4 = byte 131224. Offset +3 is that pixel's alpha.
  const std::size_t ring = (128u * 256u + 38u) * 4u;
  EXPECT_EQ(icon.rgba[ring + 3], 255);
  EXPECT_EQ(icon.rgba[ring], 0x2A);
  // Row 128, column 128: byte 131584, with red at offset 0.
  const std::size_t centre = (128u * 256u + 128u) * 4u;
  EXPECT_EQ(icon.rgba[centre], 0xEE);
  EXPECT_EQ(icon.rgba[centre + 3], 255);
}

}  // namespace
}  // namespace velquist
