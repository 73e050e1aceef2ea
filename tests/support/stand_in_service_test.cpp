// The stand-in service's own behaviour, as the tests of the engine rely on it.
#include "tests/support/stand_in_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/http/curl_transport.h"

namespace velquist {
namespace {

using namespace std::chrono_literals;

class StandInTest : public ::testing::Test {
 protected:
  // Sends a GET to the server's URL plus `target` with a 10 s total limit, so a stuck reply fails
  // the test instead of hanging it.
  Result<HttpResponse> get(const std::string& target) {
    HttpRequest r;
    r.url = server.url() + target;
    r.limits.total = 10s;
    return transport->send(r);
  }

  std::shared_ptr<HttpTransport> transport = make_curl_transport();
  // Declared after `transport`, so the server is destroyed before the transport.
  test::StandInService server;
};

TEST_F(StandInTest, AnswersFromItsScripts) {
  server.on("GET", "/seq", {test::Reply::json("1", 428), test::Reply::json("2")});
  server.on("GET", "/echo", [](const test::RecordedRequest& r) {
    return test::Reply::text(201, r.query).with_header("X-Seen", r.path);
  });
  server.on("GET", "/slow", test::Reply::json("late").after(50ms));

  EXPECT_EQ(get("/seq")->status, 428);
  EXPECT_EQ(get("/seq")->body, "2");
  EXPECT_EQ(get("/seq")->body, "2");  // the last reply repeats
  const auto echo = get("/echo?a=1&b=%20");
  EXPECT_EQ(echo->status, 201);
  EXPECT_EQ(echo->body, "a=1&b=%20");
  EXPECT_EQ(get("/slow")->body, "late");
  EXPECT_EQ(get("/nothing")->status, 404);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[3].path, "/echo");
  EXPECT_EQ(seen[3].query, "a=1&b=%20");
  EXPECT_EQ(seen[5].path, "/nothing");
  // The test expects one accepted connection per request, six in all.
  EXPECT_EQ(server.connection_count(), 6);
}

TEST_F(StandInTest, StopsWhileARequestIsHeld) {
  auto held = std::make_unique<test::StandInService>();
  held->on("GET", "/hang", test::Reply::never_answer());
  // The URL is copied before the thread starts because `held` is reset while the client may still
  // be running.
  std::thread client([&, url = held->url()] {
    HttpRequest r;
    r.url = url + "/hang";
    r.limits.total = 30s;
    (void)transport->send(r);  // ends when the service stops
  });
  // Waiting until the request is recorded means the reply is already being held when the service
  // is destroyed.
  ASSERT_TRUE(held->wait_for_requests(1, 10s));
  held.reset();  // must not wait for the held request
  client.join();
}

}  // namespace
}  // namespace velquist
