/*
 * Tests the API client against a local test server that records every request it receives. The
 * cases cover trimming of the base URL, which endpoints carry the bearer token, and refusal of
 * unusable tokens and scheme-less addresses before any connection is made. They also cover status
 * checking with error texts in the current language, chaining of error context, the two time
 * limits, and default headers. Each test registers replies with server.on before sending and reads
 * server.requests().back() afterwards to see what went over the wire.
 */
#include "core/service/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/messages.h"
#include "base/ui_language.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Concatenates text the given number of times; zero or fewer gives an empty string. It is used to
// build bodies of known byte length, e.g. repeat("€", 200) is 600 bytes.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// One test server lives for the whole test, so recorded requests pile up across calls and
// requests().back() is always the latest one.
class ApiClientTest : public ::testing::Test {
 protected:
  // Prepares the endpoint on a client of the stand-in and sends it.
  Result<HttpResponse> call(const Endpoint& endpoint, std::optional<std::string> token = "t0k") {
    // A fresh client per call lets each call use its own token, including none at all.
    const ApiClient client = new_api_client(server.url(), std::move(token));
    auto request = client.prepare(endpoint);
    // A prepare failure, such as a missing token or one that cannot form a header, returns here
    // before send, so nothing reaches the server.
    if (!request) return fail(request.error());
    return client.send(*request);
  }

  test::StandInService server;
};

// Every trailing slash is stripped, but an inner path such as /sub stays, and endpoint paths are
// appended after it: server.url() + "/sub//" sends /sub/api/me.
TEST_F(ApiClientTest, EveryTrailingSlashOfTheBaseUrlIsRemoved) {
  server.on("GET", "/api/moment", test::Reply::json("{}"));
  server.on("GET", "/sub/api/me", test::Reply::json("{}"));
  const struct {
    std::string base;
    Endpoint endpoint;
    std::string path;
  } cases[] = {
      {server.url(), api::kMoment, "/api/moment"},
      {server.url() + "/", api::kMoment, "/api/moment"},
      {server.url() + "///", api::kMoment, "/api/moment"},
      {server.url() + "/sub//", api::kMe, "/sub/api/me"},
  };
  for (const auto& c : cases) {
    const ApiClient client = new_api_client(c.base, "t0k");
    EXPECT_FALSE(client.base_url().ends_with('/')) << c.base;
    // value() relies on prepare succeeding, which holds because a token is given.
    const auto reply = client.send(client.prepare(c.endpoint).value());
    ASSERT_TRUE(reply) << reply.error().full_text();
    EXPECT_EQ(reply->status, 200) << c.base;
    // The path the server recorded shows how base and endpoint were actually joined.
    EXPECT_EQ(server.requests().back().path, c.path) << c.base;
  }
}

// Device start, poll, link redeem and guest device are sent without Authorization even though the
// client holds a token; every other endpoint carries it.
TEST_F(ApiClientTest, EndpointTableSendsTokenOnlyWhereBearerIsRequired) {
  const struct {
    Endpoint endpoint;
    std::string method;
    std::string path;
    bool bearer;
  } table[] = {
      {api::kMoment, "GET", "/api/moment", true},
      {api::kMe, "GET", "/api/me", true},
      {api::kMeVrc, "PUT", "/api/me/vrc", true},
      {api::kMeAnalytics, "PUT", "/api/me/analytics", true},
      {api::kClips, "POST", "/api/clips", true},
      {api::kDeviceStart, "POST", "/api/device/start", false},
      {api::kDevicePoll, "POST", "/api/device/poll", false},
      {api::kDeviceLogout, "POST", "/api/device/logout", true},
      {api::kDeviceLinkRedeem, "POST", "/api/device/link/redeem", false},
      {api::kDeviceWebHandoff, "POST", "/api/device/web-handoff", true},
      {api::kGuestDevice, "POST", "/api/guest/device", false},
  };
  for (const auto& row : table) {
    server.on(row.method, row.path, test::Reply::json("{}"));
    // The call must succeed for bearer-free endpoints too, although the fixture passes the token
    // t0k.
    ASSERT_TRUE(call(row.endpoint)) << row.path;
    const test::RecordedRequest seen = server.requests().back();
    EXPECT_EQ(seen.method, row.method);
    EXPECT_EQ(seen.path, row.path);
    if (row.bearer) {
      // The header must appear exactly once and hold Bearer followed by the token.
      EXPECT_EQ(seen.header_count("Authorization"), 1u) << row.path;
      EXPECT_EQ(seen.header("Authorization"), "Bearer t0k") << row.path;
    } else {
      EXPECT_EQ(seen.header_count("Authorization"), 0u) << row.path;
    }
  }
}

// device_link_path percent-encodes the code, so / and ? stay inside one segment instead of adding
// a segment or starting a query; letters, digits, - and _ pass unchanged.
TEST_F(ApiClientTest, LinkPreviewPathCarriesTheCodeAsOneSegment) {
  EXPECT_EQ(device_link_path("Ab-9_z"), "/api/device/link/Ab-9_z");
  EXPECT_EQ(device_link_path("a/b?c"), "/api/device/link/a%2Fb%3Fc");
  const ApiClient client = new_api_client(server.url(), "t0k");
  // request builds from a method and path without prepare, and the recorded request shows no
  // Authorization header is added even though the client holds a token.
  ASSERT_TRUE(client.send(client.request(api::kDeviceLink.method, device_link_path("c0de"))));
  EXPECT_EQ(server.requests().back().path, "/api/device/link/c0de");
  EXPECT_EQ(server.requests().back().header("Authorization"), std::nullopt);
}

// With no token, a bearer endpoint is refused as Unauthorized and no connection is opened.
TEST_F(ApiClientTest, WithoutTokenNothingIsSentAndTheErrorIsUnauthorized) {
  const auto result = call(api::kMoment, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_unauthorized());
  EXPECT_EQ(server.connection_count(), 0);

  // The text follows the language of the moment it is shown, not the one it was made in.
  ScopedUiLanguage ja(UiLanguage::Ja);
  EXPECT_EQ(result.error().full_text(), "接続が切れました。もう一度接続してください。");
}

// Each token holds a control byte (CR, LF, 0x01, DEL or NUL) that would break or split the header
// line.
TEST_F(ApiClientTest, TokenThatCannotFormAHeaderIsRefusedBeforeAnythingIsSent) {
  const std::string bad_tokens[] = {"a\r\nX-Evil: 1", "a\nX-Evil: 1", "a\rb",
                                    "a\x01",          "a\x7f",        std::string("a\0b", 3)};
  for (const std::string& token : bad_tokens) {
    const auto result = call(api::kMoment, token);
    ASSERT_FALSE(result);
    // The refusal is a client error, kept apart from Unauthorized, and its text never echoes the
    // token.
    EXPECT_TRUE(result.error().has_http_client_error());
    EXPECT_FALSE(result.error().is_unauthorized());
    EXPECT_THAT(result.error().full_text(), Not(HasSubstr(token)));
  }
  // Checked once after all six tokens: none of them led to a connection.
  EXPECT_EQ(server.connection_count(), 0);
  EXPECT_TRUE(server.requests().empty());
}

// Statuses 200 to 299 pass with the body untouched; any other status becomes an error made of the
// localized prefix, the code with its reason phrase, and the body as text.
TEST_F(ApiClientTest, CheckResponseJudgesTheStatusInTheCurrentLanguage) {
  const struct {
    int status;
    std::string body;
    std::string en;  // empty: passes
    std::string ja;
  } cases[] = {
      {200, "{}", "", ""},
      {204, "", "", ""},
      {299, "x", "", ""},
      {500, "oops", "Server error (500 Internal Server Error): oops",
       "サーバーエラー (500 Internal Server Error): oops"},
      {404, "", "Server error (404 Not Found): ", "サーバーエラー (404 Not Found): "},
      {302, "moved", "Server error (302 Found): moved", "サーバーエラー (302 Found): moved"},
      {413, "big", "Server error (413 Payload Too Large): big",
       "サーバーエラー (413 Payload Too Large): big"},
      {599, "x", "Server error (599 <unknown status code>): x",
       "サーバーエラー (599 <unknown status code>): x"},
      {503, " x \n", "Server error (503 Service Unavailable):  x \n",
       "サーバーエラー (503 Service Unavailable):  x \n"},
      {400, "bad \xff byte", "Server error (400 Bad Request): bad \uFFFD byte",
       "サーバーエラー (400 Bad Request): bad \uFFFD byte"},
      // A long body is cut between characters: 170 three-byte characters fit in 512 bytes.
      {502, repeat("€", 200), "Server error (502 Bad Gateway): " + repeat("€", 170) + "…",
       "サーバーエラー (502 Bad Gateway): " + repeat("€", 170) + "…"},
      {500, std::string(512, 'x'),
       "Server error (500 Internal Server Error): " + std::string(512, 'x'),
       "サーバーエラー (500 Internal Server Error): " + std::string(512, 'x')},
  };
  // The two long bodies set the cut: 512 ASCII bytes are kept whole, while 200 euro signs (600
  // bytes) keep 170 characters (510 bytes), because a 171st would make 513. A byte that is not
  // UTF-8 becomes U+FFFD, and spaces and newlines stay.
  for (const UiLanguage language : {UiLanguage::En, UiLanguage::Ja}) {
    ScopedUiLanguage scoped(language);
    for (const auto& c : cases) {
      // Registering the same route again gives it this case's reply.
      server.on("GET", "/api/moment", test::Reply::text(c.status, c.body));
      auto reply = call(api::kMoment);
      ASSERT_TRUE(reply) << reply.error().full_text();
      const auto checked = check_response(*std::move(reply));
      const std::string& expected = language == UiLanguage::En ? c.en : c.ja;
      if (expected.empty()) {
        ASSERT_TRUE(checked) << c.status;
        EXPECT_EQ(checked->status, c.status);
        EXPECT_EQ(response_text(*checked), c.body);
      } else {
        ASSERT_FALSE(checked) << c.status;
        EXPECT_FALSE(checked.error().is_unauthorized());
        // Only the service's own fault may pass; every other status is an answer that stands.
        EXPECT_EQ(checked.error().has_server_fault(), c.status >= 500) << c.status;
        EXPECT_EQ(checked.error().full_text(), expected);
      }
    }
  }
}

// A 401 ignores its body; debug_text is only the fixed Unauthorized label.
TEST_F(ApiClientTest, Status401IsUnauthorizedWhateverTheBody) {
  server.on("GET", "/api/moment", test::Reply::text(401, "token revoked"));
  const auto checked = check_response(call(api::kMoment).value());
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().is_unauthorized());
  EXPECT_EQ(checked.error().debug_text(), "Unauthorized");
}

// cut_after replies with the status but breaks off the body, so the body can never be read in
// full.
TEST_F(ApiClientTest, BodyCutShortCountsAsUnreadable) {
  const std::string body(100, 'b');
  // Not 2xx: message 68 with an empty body text.
  server.on("GET", "/api/moment", test::Reply::cut_after(500, body, 4));
  auto checked = check_response(call(api::kMoment).value());
  ASSERT_FALSE(checked);
  // The unreadable body counts as empty text, so the message ends with the colon and space.
  EXPECT_EQ(checked.error().full_text(), "Server error (500 Internal Server Error): ");

  // 401: still Unauthorized.
  server.on("GET", "/api/moment", test::Reply::cut_after(401, body, 4));
  checked = check_response(call(api::kMoment).value());
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().is_unauthorized());

  // 2xx: the status passes, and reading the body gives the transport's error, not message 68.
  server.on("GET", "/api/moment", test::Reply::cut_after(200, body, 4));
  // A 2xx passes on its status alone; the break only shows when response_text reads the body.
  checked = check_response(call(api::kMoment).value());
  ASSERT_TRUE(checked);
  const auto text = response_text(*checked);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().has_http_client_error());
  EXPECT_THAT(text.error().full_text(), Not(HasSubstr("Server error")));
}

// closed_port_url gives an address where nothing listens, so send fails in the transport.
TEST_F(ApiClientTest, SendFailureIsTheClientErrorAndTakesContext) {
  const std::string base = test::closed_port_url();
  const ApiClient client = new_api_client(base, "t0k");
  const auto result = client.send(client.prepare(api::kMoment).value());
  ASSERT_FALSE(result);
  const Error& error = result.error();
  EXPECT_TRUE(error.has_http_client_error());
  // The client's own message with its cause behind it.
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.short_text(), "error sending request for url (" + base + "/api/moment)");
  // full_text joins each error's short_text with ": " down through its causes.
  EXPECT_EQ(error.full_text(), error.short_text() + ": " + error.cause()->short_text());

  // context wraps the error in a new outer message, while the inner error's flags stay visible
  // through the wrapper.
  const Error wrapped = error.context(format_message(MessageId{69}));
  EXPECT_EQ(wrapped.short_text(), "No response from the server (no connection, or it timed out)");
  EXPECT_EQ(wrapped.full_text(),
            "No response from the server (no connection, or it timed out): " + error.full_text());
  EXPECT_TRUE(wrapped.has_http_client_error());
  EXPECT_FALSE(wrapped.is_unauthorized());

  // Context applied twice reads outermost first: b, then a, then the Unauthorized message.
  const Error twice = Error::unauthorized().context("a").context("b");
  EXPECT_TRUE(twice.is_unauthorized());
  EXPECT_EQ(twice.full_text(), "b: a: The connection was lost. Please connect again.");
}

TEST_F(ApiClientTest, AServerAddressWithoutItsSchemeIsRefusedUnsent) {
  ScopedUiLanguage scoped(UiLanguage::En);
  const std::string bare = server.url().substr(std::string("http://").size());
  const ApiClient client = new_api_client(bare, "t0k");
  const auto result = client.send(client.prepare(api::kMoment).value());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "Please use a server URL that starts with http:// or https://");
  EXPECT_TRUE(server.requests().empty());
}

// Without options, the client uses a 10 s connect limit and a 20 s total limit, and each request
// it builds copies them.
TEST_F(ApiClientTest, ProductionTimeLimitsAreTenAndTwentySeconds) {
  const ApiClient client = new_api_client(server.url(), std::nullopt);
  EXPECT_EQ(client.limits().connect, std::chrono::milliseconds(10000));
  EXPECT_EQ(client.limits().total, std::chrono::milliseconds(20000));
  const HttpRequest request = client.request(HttpMethod::Get, "/api/moment");
  EXPECT_EQ(request.limits.connect, std::chrono::milliseconds(10000));
  EXPECT_EQ(request.limits.total, std::chrono::milliseconds(20000));
}

// The server takes the request but never replies, so only the 500 ms total limit ends the wait.
TEST_F(ApiClientTest, ServerThatNeverAnswersRunsIntoTheTotalLimit) {
  server.on("GET", "/api/moment", test::Reply::never_answer());
  ApiClientOptions options;
  options.limits = {200ms, 500ms};
  const ApiClient client = new_api_client(server.url(), "t0k", options);
  const auto result = client.send(client.prepare(api::kMoment).value());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().has_http_client_error());
  EXPECT_THAT(result.error().full_text(), HasSubstr("Timeout was reached"));
  // The single recorded request shows that the client sent once and gave up at the limit.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ApiClientTest, ServerThatNeverAcceptsRunsIntoTheConnectLimit) {
  // A listening socket whose accept queue is full drops further connection attempts.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // bind used port 0 from the zeroed address, so the kernel picked a free port, which getsockname
  // reads back; a backlog of 0 keeps the accept queue as short as possible.
  ASSERT_EQ(listen(fd, 0), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  // Three non-blocking connects fill the queue without waiting, and accept is never called, so the
  // client's own connect stays pending.
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }

  ApiClientOptions options;
  options.limits = {200ms, std::nullopt};  // without the connect limit this would hang
  const ApiClient client =
      new_api_client("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "t0k", options);
  const auto result = client.send(client.prepare(api::kMoment).value());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().has_http_client_error());
  EXPECT_THAT(result.error().full_text(), HasSubstr("Timeout was reached"));

  for (int f : fillers) close(f);
  close(fd);
}

// Accept-Language comes from the language when the client was built (ko), not when the request is
// sent (ja), and User-Agent appears once.
TEST_F(ApiClientTest, DefaultHeadersAreFixedWhenTheClientIsBuilt) {
  server.on("PUT", "/api/me/vrc", test::Reply::json("{}"));
  std::optional<ApiClient> client;
  {
    ScopedUiLanguage ko(UiLanguage::Ko);
    client = new_api_client(server.url(), "t0k");
  }
  ScopedUiLanguage ja(UiLanguage::Ja);
  auto request = client->prepare(api::kMeVrc).value();
  // The expected body shows keys written in the order given, non-ASCII text kept as UTF-8 rather
  // than escaped, and a JSON Content-Type set.
  set_json_body(request, {{"vrc_user_id", "usr_1"}, {"display_name", "名前"}, {"n", 1}});
  ASSERT_TRUE(client->send(request));

  const test::RecordedRequest seen = server.requests().back();
  EXPECT_EQ(seen.header_count("Accept-Language"), 1u);
  EXPECT_EQ(seen.header("Accept-Language"), "ko");
  EXPECT_EQ(seen.header_count("User-Agent"), 1u);
  EXPECT_EQ(seen.header("User-Agent"), "Velquist/0.1.2");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"vrc_user_id":"usr_1","display_name":"名前","n":1})");
}

// A POST without a body sends no Content-Type but still states Content-Length 0.
TEST_F(ApiClientTest, RequestWithoutBodyCarriesNoContentType) {
  server.on("POST", "/api/device/start", test::Reply::json("{}"));
  ASSERT_TRUE(call(api::kDeviceStart));
  const test::RecordedRequest seen = server.requests().back();
  EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen.header("Content-Length"), "0");
  EXPECT_EQ(seen.body, "");
}

}  // namespace
}  // namespace velquist
