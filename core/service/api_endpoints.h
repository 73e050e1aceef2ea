#pragma once

#include <string>
#include <string_view>

#include "platform/http/http_transport.h"

namespace velquist {

// Whether an endpoint needs the device token. `None` endpoints are sent without an
// Authorization header even when a token is stored.
enum class EndpointAuth { Bearer, None };

struct Endpoint {
  HttpMethod method;
  std::string_view path;  // begins with "/"
  EndpointAuth auth;
};

// The service's endpoints. The link preview's path continues with the link code; see
// `device_link_path`.
namespace api {
inline constexpr Endpoint kMoment{HttpMethod::Get, "/api/moment", EndpointAuth::Bearer};
inline constexpr Endpoint kMe{HttpMethod::Get, "/api/me", EndpointAuth::Bearer};
inline constexpr Endpoint kMeVrc{HttpMethod::Put, "/api/me/vrc", EndpointAuth::Bearer};
inline constexpr Endpoint kMeAnalytics{HttpMethod::Put, "/api/me/analytics", EndpointAuth::Bearer};
inline constexpr Endpoint kClips{HttpMethod::Post, "/api/clips", EndpointAuth::Bearer};
inline constexpr Endpoint kDeviceStart{HttpMethod::Post, "/api/device/start", EndpointAuth::None};
inline constexpr Endpoint kDevicePoll{HttpMethod::Post, "/api/device/poll", EndpointAuth::None};
inline constexpr Endpoint kDeviceLogout{HttpMethod::Post, "/api/device/logout",
                                        EndpointAuth::Bearer};
inline constexpr Endpoint kDeviceLink{HttpMethod::Get, "/api/device/link/", EndpointAuth::None};
inline constexpr Endpoint kDeviceLinkRedeem{HttpMethod::Post, "/api/device/link/redeem",
                                            EndpointAuth::None};
inline constexpr Endpoint kDeviceWebHandoff{HttpMethod::Post, "/api/device/web-handoff",
                                            EndpointAuth::Bearer};
inline constexpr Endpoint kGuestDevice{HttpMethod::Post, "/api/guest/device", EndpointAuth::None};
}  // namespace api

// "/api/device/link/" followed by the link code as one percent-encoded path segment.
std::string device_link_path(std::string_view code);

}  // namespace velquist
