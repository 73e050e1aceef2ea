/*
 * Checks the multipart encoder and the transport made by make_curl_transport against a local
 * StandInService that records each request it receives. Each TransportTest gets a new transport
 * and a new service from the fixture. A test registers replies with on() for a method and path,
 * sends an HttpRequest built by request_to, then checks both the returned result (a reply or an
 * Error) and what the service saw. Together the tests fix header validation, redirect rules,
 * allowed schemes, the reply size cap, lost-answer reporting and what error texts may show.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/curl_transport.h"
#include "platform/http/multipart.h"
#include "tests/support/stand_in_service.h"

namespace velquist {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a request with both time limits set. The lost-answer test shortens the second limit to
// 500 ms so that waiting on a silent service ends quickly.
HttpRequest request_to(HttpMethod method, std::string url) {
  HttpRequest r;
  r.method = method;
  r.url = std::move(url);
  r.limits = {std::chrono::seconds(5), std::chrono::seconds(10)};
  return r;
}

// Four parts in a fixed order, mixing plain fields, file parts with a name and content type,
// binary content and non-ASCII text. The receiving side must rebuild every part byte for byte.
MultipartForm sample_form() {
  // The explicit length 18 keeps the leading zero bytes, which would otherwise end the literal at
  // the first NUL.
  const std::string video(
      "\x00\x00\x00\x18"
      "ftypmp4\r\n--x\r\n",
      18);
  return {"b0undary",
          {{"slot", "12", std::nullopt, std::nullopt},
           {"main", video, "clip.mp4", "video/mp4"},
           {"sub", "\xFF\xD8\xFF", "photo.jpg", "image/jpeg"},
           {"world_name", "ワールド", std::nullopt, std::nullopt}}};
}

TEST(Multipart, EncodesPartsInOrderWithCrlfAndClosingDelimiter) {
  MultipartForm form = sample_form();
  // Keeps only the first two parts and swaps the binary content for "MP4" so the expected wire
  // text stays readable. A part with no file name gets no filename attribute and no Content-Type
  // line.
  form.parts.resize(2);
  form.parts[1].content = "MP4";
  EXPECT_EQ(encode_multipart(form),
            "--b0undary\r\n"
            "Content-Disposition: form-data; name=\"slot\"\r\n"
            "\r\n"
            "12\r\n"
            "--b0undary\r\n"
            "Content-Disposition: form-data; name=\"main\"; filename=\"clip.mp4\"\r\n"
            "Content-Type: video/mp4\r\n"
            "\r\n"
            "MP4\r\n"
            "--b0undary--\r\n");
}

// gtest builds a new fixture per test, so replies, recorded requests and connection counts never
// carry over between tests.
class TransportTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpTransport> transport = make_curl_transport();
  test::StandInService server;
};

TEST_F(TransportTest, MultipartFormArrivesPartByPartWithItsLength) {
  server.on("POST", "/api/clips", test::Reply::json("{}"));
  HttpRequest request = request_to(HttpMethod::Post, server.url() + "/api/clips");
  request.set_form(sample_form());
  const auto reply = transport->send(request);
  ASSERT_TRUE(reply) << reply.error().full_text();

  const test::RecordedRequest seen = server.requests().back();
  EXPECT_EQ(seen.header("Content-Type"), "multipart/form-data; boundary=b0undary");
  // The body is sent with a declared length equal to the encoded size, not in chunks.
  EXPECT_EQ(seen.header("Content-Length"), std::to_string(encode_multipart(sample_form()).size()));
  const MultipartForm sent = sample_form();
  ASSERT_EQ(seen.parts.size(), sent.parts.size());
  for (std::size_t i = 0; i < sent.parts.size(); ++i) {
    EXPECT_EQ(seen.parts[i].name, sent.parts[i].name);
    EXPECT_EQ(seen.parts[i].content, sent.parts[i].content) << sent.parts[i].name;
    // Optional fields absent on the sent side are compared as empty strings on the recorded side.
    EXPECT_EQ(seen.parts[i].file_name, sent.parts[i].file_name.value_or(""));
    EXPECT_EQ(seen.parts[i].content_type, sent.parts[i].content_type.value_or(""));
  }
}

TEST_F(TransportTest, InvalidHeaderIsRefusedBeforeConnecting) {
  // A CR LF inside a value, a space in a name, an empty name and a colon in a name. Each must be
  // refused.
  const HttpHeader bad[] = {
      {"X-Ok", "a\r\nX-Evil: 1"}, {"Bad Name", "v"}, {"", "v"}, {"X:Evil", "v"}};
  for (const HttpHeader& header : bad) {
    HttpRequest request = request_to(HttpMethod::Get, server.url() + "/");
    request.headers.push_back(header);
    const auto reply = transport->send(request);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().has_http_client_error());
    // The refusal text must not echo the rejected header back.
    EXPECT_THAT(reply.error().full_text(), Not(HasSubstr("Evil")));
  }
  // No connection at all proves the checks run before anything is dialled.
  EXPECT_EQ(server.connection_count(), 0);
}

TEST_F(TransportTest, RedirectIsFollowedButAuthorizationStaysWithItsHost) {
  test::StandInService other;
  other.on("GET", "/elsewhere", test::Reply::json(R"({"there":true})"));
  server.on("GET", "/here", test::Reply::json(R"({"here":true})"));
  // The relative Location "/here" is resolved against the server's own address.
  server.on("GET", "/moved", test::Reply::text(302, "").with_header("Location", "/here"));
  server.on("GET", "/away",
            test::Reply::text(307, "").with_header("Location", other.url() + "/elsewhere"));

  HttpRequest request = request_to(HttpMethod::Get, server.url() + "/moved");
  request.headers.push_back({"Authorization", "Bearer t0k"});
  auto reply = transport->send(request);
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"here":true})");
  // On a redirect to the same service, the Authorization header is sent again.
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer t0k");

  request.url = server.url() + "/away";
  reply = transport->send(request);
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->body, R"({"there":true})");
  ASSERT_EQ(other.requests().size(), 1u);
  // A redirect to a different service's URL drops Authorization, so the token is never sent there.
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

// A request with a body or an effect goes where it was sent or nowhere: its redirect comes
// back unfollowed, naming where the server pointed, and nothing reaches that place.
TEST_F(TransportTest, OnlyAGetFollowsARedirect) {
  test::StandInService other;
  const std::string port = std::to_string(other.port());
  // The target carries user:pw so the test can check that redirect_to reports the address without
  // them (shown_other).
  const std::string other_target = "http://user:pw@localhost:" + port + "/take";
  const std::string shown_other = "http://localhost:" + port + "/take";
  for (const HttpMethod method : {HttpMethod::Post, HttpMethod::Put}) {
    // 2 methods × 5 codes × 2 targets gives 20 cases. Even 303 is not followed for POST or PUT.
    for (const int code : {301, 302, 303, 307, 308}) {
      for (const bool same_host : {true, false}) {
        SCOPED_TRACE(std::to_string(code) + (method == HttpMethod::Put ? " PUT" : " POST") +
                     (same_host ? " same host" : " other host"));
        // Each pass re-registers "/send", replacing the previous reply for that method and path.
        server.on(method == HttpMethod::Put ? "PUT" : "POST", "/send",
                  test::Reply::text(code, "<html>moved</html>")
                      .with_header("Location", same_host ? "/take" : other_target));
        // This is a snapshot count, so the check below sees only requests made during this pass.
        const std::size_t taken = server.request_count("/take");
        HttpRequest request = request_to(method, server.url() + "/send");
        request.headers.push_back({"Authorization", "Bearer t0k"});
        request.set_form(sample_form());
        const auto reply = transport->send(request);
        ASSERT_TRUE(reply) << reply.error().full_text();
        EXPECT_EQ(reply->status, code);
        // A relative Location comes back absolute, resolved against server.url().
        EXPECT_EQ(reply->redirect_to, same_host ? server.url() + "/take" : shown_other);
        EXPECT_EQ(server.request_count("/take"), taken);
      }
    }
  }
  // The other service was named by 10 of the 20 cases, yet it was never even connected to.
  EXPECT_EQ(other.connection_count(), 0);

  server.on("GET", "/take", test::Reply::json("{}"));
  // The same status and Location, but for a GET: it is followed, and the reply carries no
  // redirect_to.
  server.on("GET", "/send", test::Reply::text(302, "").with_header("Location", "/take"));
  const auto followed = transport->send(request_to(HttpMethod::Get, server.url() + "/send"));
  ASSERT_TRUE(followed) << followed.error().full_text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_FALSE(followed->redirect_to);
}

// Whether the service may have acted on a request whose answer never came is what the
// transport knows, not a guess: only a request that went out whole may have.
TEST_F(TransportTest, AnAnswerLostAfterTheWholeRequestWentOutIsToldApart) {
  server.on("POST", "/held", test::Reply::never_answer());
  HttpRequest held = request_to(HttpMethod::Post, server.url() + "/held");
  // The whole form is sent, then the service stays silent until the 500 ms limit ends the wait.
  held.limits = {std::chrono::seconds(5), std::chrono::milliseconds(500)};
  held.set_form(sample_form());
  const auto lost = transport->send(held);
  ASSERT_FALSE(lost);
  // The request went out whole, so the service may have acted on it, and the error says so.
  EXPECT_TRUE(lost.error().has_answer_lost());
  EXPECT_TRUE(lost.error().has_http_client_error());

  // With the connection refused, nothing went out, so the error is a client error without the
  // lost-answer mark.
  HttpRequest refused = request_to(HttpMethod::Post, test::closed_port_url() + "/held");
  refused.set_form(sample_form());
  const auto never_sent = transport->send(refused);
  ASSERT_FALSE(never_sent);
  EXPECT_FALSE(never_sent.error().has_answer_lost());
  EXPECT_TRUE(never_sent.error().has_http_client_error());
}

TEST_F(TransportTest, OnlyHttpAndHttpsAreReached) {
  // A file URL, an FTP URL and a Gopher URL are each refused before any reply.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    const auto reply = transport->send(request_to(HttpMethod::Get, url));
    ASSERT_FALSE(reply) << url;
    EXPECT_TRUE(reply.error().has_http_client_error());
  }
  // A redirect to a file URL fails the whole send rather than returning the 302 reply.
  server.on("GET", "/to-file",
            test::Reply::text(302, "").with_header("Location", "file:///etc/hostname"));
  const auto reply = transport->send(request_to(HttpMethod::Get, server.url() + "/to-file"));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().has_http_client_error());
}

TEST_F(TransportTest, AnAddressWithoutItsSchemeIsNotGuessed) {
  const std::string bare = server.url().substr(std::string("http://").size()) + "/x";
  const auto reply = transport->send(request_to(HttpMethod::Get, bare));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().has_http_client_error());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(transport->send(request_to(HttpMethod::Get, "HTTP://" + bare)));
}

TEST_F(TransportTest, ReplyBodiesAreBounded) {
  const struct {
    int status;
    std::size_t size;
    bool readable;
  } cases[] = {
      {200, kMaxReplyBodyBytes, true},
      {200, kMaxReplyBodyBytes + 1, false},
      {500, kMaxReplyBodyBytes + 1, false},
  };
  // The limit is exact: kMaxReplyBodyBytes bytes are readable and one more is not. The status
  // still arrives even when the body is refused, including on a 500.
  for (const auto& c : cases) {
    server.on("GET", "/big", test::Reply::text(c.status, std::string(c.size, 'b')));
    const auto reply = transport->send(request_to(HttpMethod::Get, server.url() + "/big"));
    ASSERT_TRUE(reply) << reply.error().full_text();
    EXPECT_EQ(reply->status, c.status);
    ASSERT_EQ(reply->body.has_value(), c.readable) << c.size;
    if (c.readable) {
      EXPECT_EQ(reply->body->size(), c.size);
    } else {
      // The message text is fixed here, so changing kMaxReplyBodyBytes means changing this
      // expected text.
      EXPECT_EQ(reply->body.error().full_text(),
                "error reading the response body: the reply is larger than 4 MiB");
      EXPECT_TRUE(reply->body.error().has_http_client_error());
    }
  }
}

TEST_F(TransportTest, A401EndsOnceItsHeadersAreIn) {
  // The body is announced but never sent: waiting for it would run into the time limit.
  server.on("GET", "/me", test::Reply::headers_only(401, "revoked"));
  // The reply must return with an empty body as soon as the 401 headers arrive.
  const auto reply = transport->send(request_to(HttpMethod::Get, server.url() + "/me"));
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->status, 401);
  ASSERT_TRUE(reply->body) << reply->body.error().full_text();
  EXPECT_EQ(*reply->body, "");
}

TEST_F(TransportTest, ErrorTextCarriesNoUserInformation) {
  const std::string base = test::closed_port_url();  // "http://127.0.0.1:<port>"
  const auto reply =
      transport->send(request_to(HttpMethod::Get, "http://me:s3cret@" + base.substr(7) + "/x"));
  ASSERT_FALSE(reply);
  // The error names the address without the "me:s3cret@" user part.
  EXPECT_THAT(reply.error().full_text(), HasSubstr(base + "/x"));
  EXPECT_THAT(reply.error().full_text(), Not(HasSubstr("s3cret")));

  // Control characters of a hand-edited address are shown escaped.
  const auto forged = transport->send(request_to(HttpMethod::Get, base + "/a\r\nb\x7f"));
  ASSERT_FALSE(forged);
  // CR, LF and DEL appear percent-encoded as %0D, %0A and %7F, so the error text holds no raw
  // control characters.
  EXPECT_THAT(forged.error().full_text(), HasSubstr(base + "/a%0D%0Ab%7F"));
}

}  // namespace
}  // namespace velquist
