/*
 * Runs an httplib server on a loopback port that records every request and answers it from scripts
 * keyed by method and path. The constructor registers one catch-all route per HTTP method, and
 * each route leads into Impl::serve. serve copies the request into a RecordedRequest, appends it
 * under the mutex and notifies waiters. It then picks a Reply through reply_for, holds it in hold
 * if the reply asks for that, and writes it in full, cut short or stalled. One mutex and one
 * condition variable are shared by recording, waiting and stopping, and CountingQueue gives each
 * connection its own thread and counts it.
 */
#include "tests/support/stand_in_service.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace velquist::test {
namespace {

// Compares ASCII case-insensitively; ranges::equal also requires equal lengths, so "Host" and
// "Hosts" differ.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// httplib's task queue, replaced so that every accepted connection is counted and served on a
// thread of its own (a held request must not starve the others).
class CountingQueue final : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::atomic<int>& connections) : connections_(connections) {}

  // Each task is one accepted connection, so the count includes connections that never send a
  // request.
  void enqueue(std::function<void()> fn) override {
    ++connections_;
    threads_.emplace_back(std::move(fn));
  }
  // Joins every connection thread, so it blocks until each handler, held ones included, has
  // returned.
  void shutdown() override {
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<int>& connections_;
  std::vector<std::thread> threads_;  // touched only by the listening thread
};

}  // namespace

// Linear scan in recorded order, so with repeated headers the first one wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return std::nullopt;
}

// Counts duplicates too, which lets a test check that a header was sent exactly once.
std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(headers, [&](const auto& h) { return same_name(h.first, name); }));
}

Reply Reply::json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

Reply Reply::never_answer() {
  Reply r;
  r.status = 503;
  r.never = true;
  return r;
}

Reply Reply::cut_after(int status, std::string body, std::size_t bytes) {
  Reply r = text(status, std::move(body));
  r.cut_body_after = bytes;
  return r;
}

Reply Reply::headers_only(int status, std::string body) {
  Reply r = text(status, std::move(body));
  r.stall_body = true;
  return r;
}

// Rvalue-qualified so it chains on a temporary, as in Reply::json("late").after(50ms), and moves
// the reply out instead of copying it.
Reply Reply::after(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

Reply Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

struct StandInService::Impl {
  // A script holds either a handler or a non-empty reply sequence; `next` counts the replies
  // handed out so far.
  struct Script {
    std::vector<Reply> sequence;  // used when `handler` is empty
    std::size_t next = 0;
    Handler handler;
  };

  httplib::Server server;
  std::thread listener;
  int port = 0;
  std::atomic<int> connections{0};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived, or the service is stopping
  bool stopping = false;
  std::vector<RecordedRequest> recorded;
  std::map<std::pair<std::string, std::string>, Script> scripts;

  // Looks up the exact method and path, with the query already stripped. For a sequence it returns
  // reply min(next, size-1): with two replies, requests 1, 2 and 3 get replies 0, 1 and 1. A
  // handler is copied out and called after the lock is released, so it may call on() or requests()
  // without deadlocking on the mutex.
  Reply reply_for(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      const auto it = scripts.find({request.method, request.path});
      // Unscripted requests get an empty 404, but serve has already recorded them.
      if (it == scripts.end()) return Reply::text(404, "");
      Script& s = it->second;
      if (!s.handler) {
        const Reply& r = s.sequence[std::min(s.next, s.sequence.size() - 1)];
        ++s.next;
        return r;
      }
      handler = s.handler;
    }
    return handler(request);
  }

  // Waits for `delay`, or forever when `never`; returns early when the service stops.
  void hold(const Reply& reply) {
    // Uses the condition variable that request arrivals also notify; the predicate keeps those
    // wake-ups from ending the wait early.
    std::unique_lock lock(mutex);
    if (reply.never) {
      changed.wait(lock, [&] { return stopping; });
    } else if (reply.delay.count() > 0) {
      changed.wait_for(lock, reply.delay, [&] { return stopping; });
    }
  }

  void serve(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader* reader) {
    RecordedRequest r;
    r.method = req.method;
    // Splits at the first '?': "/echo?a=1&b=%20" gives path "/echo" and query "a=1&b=%20", neither
    // decoded.
    const auto question = req.target.find('?');
    r.path = req.target.substr(0, question);
    if (question != std::string::npos) r.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      // httplib adds these itself; they never came over the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      r.headers.emplace_back(name, value);
    }
    // httplib streams a multipart body as a part header followed by that part's content chunks, so
    // each chunk is appended to the last part pushed.
    if (reader != nullptr && req.is_multipart_form_data()) {
      (*reader)(
          [&](const httplib::MultipartFormData& part) {
            r.parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t size) {
            r.parts.back().content.append(data, size);
            return true;
          });
    } else if (reader != nullptr) {
      (*reader)([&](const char* data, std::size_t size) {
        r.body.append(data, size);
        return true;
      });
    } else {
      // GET routes get no content reader, so the body is taken from what httplib has already read.
      r.body = req.body;
    }
    {
      // Recorded before a reply is chosen or held, so wait_for_requests sees a held request as
      // soon as it arrives.
      std::lock_guard lock(mutex);
      recorded.push_back(r);
    }
    changed.notify_all();

    const Reply reply = reply_for(r);
    hold(reply);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // Announces body.size() as the length; the provider then blocks in hold until the service
    // stops and returns false, which ends the response without any body bytes.
    if (reply.stall_body) {
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [this](std::size_t, std::size_t, httplib::DataSink&) {
                                 hold(Reply::never_answer());
                                 return false;
                               });
      return;
    }
    if (!reply.cut_body_after) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // Copied into the lambda because the provider runs after serve returns. The body "hello" cut
    // after 3 sends "hel"; at offset 3 the provider returns false and the connection drops with 2
    // announced bytes missing.
    const std::string body = reply.body;
    const std::size_t keep = std::min(*reply.cut_body_after, body.size());
    res.set_content_provider(
        body.size(), reply.content_type,
        [body, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= keep) return false;  // drops the connection mid-body
          sink.write(body.data() + offset, std::min(length, keep - offset));
          return true;
        });
  }
};

StandInService::StandInService() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  // Installs CountingQueue so that each connection gets its own thread instead of a thread from a
  // fixed pool.
  impl.server.new_task_queue = [&impl] { return new CountingQueue(impl.connections); };
  impl.server.set_keep_alive_timeout(1);

  const auto plain = [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.serve(req, res, nullptr);
  };
  const httplib::Server::HandlerWithContentReader with_body =
      [&impl](const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader) { impl.serve(req, res, &reader); };
  // The pattern ".*" matches every path, so routing happens in reply_for rather than in httplib.
  impl.server.Get(".*", plain);
  impl.server.Post(".*", with_body);
  impl.server.Put(".*", with_body);
  impl.server.Patch(".*", with_body);
  impl.server.Delete(".*", with_body);

  // Binding before the listener starts makes port() and url() valid as soon as the constructor
  // returns.
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("the stand-in service could not bind 127.0.0.1");
  impl.listener = std::thread([&impl] { impl.server.listen_after_bind(); });
  // `stop` only works once the server runs; wait for that so the destructor cannot miss it.
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Order matters: setting `stopping` under the mutex and then notifying wakes held handlers first,
// so server.stop() and the join do not wait for a script.
StandInService::~StandInService() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  impl_->listener.join();
}

std::string StandInService::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

int StandInService::port() const { return impl_->port; }

void StandInService::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

void StandInService::on(std::string method, std::string path, std::vector<Reply> sequence) {
  // An empty sequence is rejected because reply_for indexes size()-1.
  if (sequence.empty()) throw std::invalid_argument("a reply sequence needs at least one reply");
  std::lock_guard lock(impl_->mutex);
  // Replacing a script also restarts its sequence at the first reply.
  impl_->scripts[{std::move(method), std::move(path)}] = {std::move(sequence), 0, {}};
}

void StandInService::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(path)}] = {{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> StandInService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t StandInService::request_count(std::string_view path, std::string_view method) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(
      impl_->recorded.begin(), impl_->recorded.end(), [&](const RecordedRequest& r) {
        // An empty `method` matches every method.
        return r.path == path && (method.empty() || r.method == method);
      }));
}

bool StandInService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked once at the start, so requests already recorded count, and again on
  // each notify from serve.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

int StandInService::connection_count() const { return impl_->connections.load(); }

// --- The account routes ---

void serve_account_routes(StandInService& service) {
  const std::string base = service.url();
  service.on("POST", "/api/guest/device",
             Reply::json(R"({"token":")" + std::string(kStandInGuestToken) + R"("})"));
  service.on("POST", "/api/device/start",
             Reply::json(R"({"device_code":"dev-1","user_code":")" + std::string(kStandInUserCode) +
                         R"(","verification_url":")" + base + R"(/device/verify","interval":5})"));
  service.on("POST", "/api/device/logout", Reply::text(204, ""));
  service.on("PUT", "/api/me/analytics", Reply::text(204, ""));
  // Parses without throwing. A malformed body, a non-object, or a missing or non-string "next"
  // gets 400; {"next":"settings"} gets {"url":"<base>/handoff/settings"}.
  service.on("POST", "/api/device/web-handoff", [base](const RecordedRequest& request) {
    const auto next = nlohmann::json::parse(request.body, nullptr, false);
    if (!next.is_object() || !next.contains("next") || !next["next"].is_string()) {
      return Reply::text(400, "next is required");
    }
    return Reply::json(
        nlohmann::json{{"url", base + "/handoff/" + next["next"].get<std::string>()}}.dump());
  });
}

std::string closed_port_url() {
  // Binding port 0 picks a free port; closing the socket without listening leaves it unused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  // The descriptor is closed whether or not bind and getsockname succeeded.
  if (fd >= 0) close(fd);
  if (!bound) throw std::runtime_error("no free loopback port");
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace velquist::test
