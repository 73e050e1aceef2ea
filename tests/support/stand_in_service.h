#pragma once

// A stand-in of the service for tests: an HTTP server on 127.0.0.1 (never any other address)
// on a free port, started by the constructor and stopped by the destructor. It records every
// request it receives and answers each from a script the test sets per method and path.
//
//   test::StandInService server;
//   server.on("GET", "/api/moment", test::Reply::json(R"({"day":"2024-05-01"})"));
//   server.on("POST", "/api/device/poll", {test::Reply::json(R"({"status":"pending"})", 428),
//                                          test::Reply::json(R"({"token":"t0k"})")});
//   ... client code sends to server.url() ...
//   ASSERT_EQ(server.requests().size(), 1u);
//   EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer t0k");
//
// A request that no script matches is answered 404 with an empty body (and still recorded).
// Replies can be delayed, held until the service stops (`Reply::never()`), or cut short after
// some body bytes (`Reply::cut_after`). A held or delayed handler wakes up when the service
// stops, so the destructor never waits for a script.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquist::test {

// One part of a multipart/form-data request, in the order it was sent.
struct RecordedPart {
  std::string name;
  std::string file_name;     // empty for a text field
  std::string content_type;  // empty when the part had none
  std::string content;
};

struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // as on the request line, without the query; not percent-decoded
  std::string query;   // the raw text after "?", empty when there was none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // the raw body; empty for multipart requests (see `parts`)
  std::vector<RecordedPart> parts;  // multipart/form-data parts in order

  // The first header of that name (case-insensitive), or nothing.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::size_t header_count(std::string_view name) const;
};

// What the stand-in answers.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool never = false;                  // hold the request until the service stops
  // Announce the whole body's Content-Length, send only this many bytes, then close.
  std::optional<std::size_t> cut_body_after;
  // Send the status and headers, then hold the body until the service stops.
  bool stall_body = false;

  static Reply json(std::string body, int status = 200);
  static Reply text(int status, std::string body);
  // Holds the request until the service stops, then answers 503 (should a client still wait).
  static Reply never_answer();
  // `status` with `body` announced in full, but only the first `bytes` bytes sent.
  static Reply cut_after(int status, std::string body, std::size_t bytes);
  // `status` and headers announcing `body`, whose bytes never come.
  static Reply headers_only(int status, std::string body);

  Reply after(std::chrono::milliseconds wait) &&;
  Reply with_header(std::string name, std::string value) &&;
};

class StandInService {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  StandInService();
  ~StandInService();
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  // "http://127.0.0.1:<port>", without a trailing "/".
  [[nodiscard]] std::string url() const;
  [[nodiscard]] int port() const;

  // Scripts the answer to `method` `path` (exact path, query ignored), replacing an earlier
  // script: one reply for every request; a sequence whose last reply repeats; or a handler.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, std::vector<Reply> sequence);
  void on(std::string method, std::string path, Handler handler);

  // Every request received so far, in arrival order (a held request is recorded on arrival).
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // How many of them went to `path` (with `method`, when one is given).
  [[nodiscard]] std::size_t request_count(std::string_view path,
                                          std::string_view method = {}) const;
  // Waits until at least `count` requests arrived; false when `timeout` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // TCP connections accepted so far, whether or not a request followed.
  [[nodiscard]] int connection_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The account routes, answered as a working service would: a guest token "guest-token"; a
// device code ("dev-1", user code "ABCD-EFGH", interval 5) whose verification page lies on
// the stand-in ("/device/verify"); accepted sign-outs and analytics consents (204); a
// signed-in address "/handoff/{next}" for every web hand-off. A test replaces any of them
// with `on`.
inline constexpr std::string_view kStandInGuestToken = "guest-token";
inline constexpr std::string_view kStandInUserCode = "ABCD-EFGH";
void serve_account_routes(StandInService& service);

// "http://127.0.0.1:<port>" of a loopback port on which nothing listens: a connection attempt
// is refused at once.
std::string closed_port_url();

}  // namespace velquist::test
