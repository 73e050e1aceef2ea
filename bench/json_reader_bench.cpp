// Reads a realistic moment reply and account reply many times with the record readers and
// parses the same bytes with nlohmann::json::parse (a DOM parse), printing the time per read
// and the ratio of the two. Run a Release build: bench/json_reader_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/service/account.h"
#include "core/service/moment.h"

namespace {

// This reply holds a null, nested objects, number and string arrays, an array of objects,
// non-ASCII UTF-8 text and escape sequences, so both parsers do each kind of work on every call.
constexpr const char* kMomentReply = R"({
  "day": "2026-12-14",
  "active": {"slot": "15", "kind": "hourly", "state": "active", "started_at": 1765692000000,
             "window_ends_at": 1765692300000, "deadline": 1765692900000, "posted": false},
  "now": {"slot": "now", "kind": "now", "state": "closed", "started_at": 1765677120000,
          "window_ends_at": 1765677240000, "deadline": 1765677720000, "posted": true},
  "posted_slots": ["now", "09", "10", "12", "13"],
  "server_now": 1765692012345,
  "first_capture": null,
  "region": "Asia/Tokyo",
  "region_offset_min": 540,
  "now_window": {"from": "10:00", "to": "22:00", "weights": [1, 2, 3, 5, 8], "fixed": false},
  "locale": "ja",
  "schedule": [
    {"slot": "09", "state": "closed", "posted": true},
    {"slot": "10", "state": "closed", "posted": true},
    {"slot": "11", "state": "closed", "posted": false},
    {"slot": "12", "state": "closed", "posted": true},
    {"slot": "13", "state": "closed", "posted": true},
    {"slot": "14", "state": "closed", "posted": false},
    {"slot": "15", "state": "active", "posted": false},
    {"slot": "16", "state": "waiting", "posted": false}
  ],
  "message": "今日の NOW! は 10:32 でした \u2014 see you \"tomorrow\""
})";

// A smaller reply of nested objects, booleans and a string array, which times the per-call fixed
// costs more than the per-byte ones.
constexpr const char* kMeReply = R"({
  "user": {"id": "usr_01HZX3K9Q2", "display_name": "Aki", "vrc_display_name": "aki_vrc",
           "is_guest": true},
  "analytics_id": "2f1d6c0e-8d7a-4f52-9d0c-3b8a5b1e7c44",
  "analytics_consent": true,
  "trial": {"limit": 3, "used": 1, "remaining": 2},
  "prefs": {"locale": "ja", "source": "user"},
  "plan": {"name": "free", "features": ["hourly", "now", "selfie"]}
})";

// Times five repeats of `rounds` calls and keeps the lowest mean, so a repeat slowed by scheduling
// or a cold cache is dropped; for example, 50000 calls in 40 ms give 800 ns.
template <class Work>
double best_ns_per_call(int rounds, Work work) {
  double best = 1e300;
  for (int repeat = 0; repeat < 5; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) work();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / rounds);
  }
  return best;
}

// Results are summed here and checked at exit, so the optimizer cannot drop the timed calls as
// unused.
std::size_t g_sink = 0;

void compare(const char* name, const char* body, int rounds, bool (*ours)(const char*)) {
  // The reply is checked once before timing, so the timed calls take the full read path and not an
  // early failure.
  if (!ours(body)) {
    std::fprintf(stderr, "%s: the reply does not read\n", name);
    std::exit(1);
  }
  const double ours_ns = best_ns_per_call(rounds, [&] { g_sink += ours(body) ? 1 : 0; });
  const double dom_ns =
      best_ns_per_call(rounds, [&] { g_sink += nlohmann::json::parse(body).size(); });
  // A ratio below 1 means the record reader is faster: 800 ns against 2000 ns prints 0.40.
  std::printf("%-7s %5zu bytes  ours %8.0f ns  nlohmann::json::parse %8.0f ns  ratio %.2f\n", name,
              std::char_traits<char>::length(body), ours_ns, dom_ns, ours_ns / dom_ns);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50000;
  compare("Moment", kMomentReply, rounds,
          [](const char* body) { return velquist::read_moment(body).has_value(); });
  compare("Me", kMeReply, rounds,
          [](const char* body) { return velquist::read_me(body).has_value(); });
  // Reading the sink makes it observable; exit status 1 means no call ever counted anything.
  return g_sink == 0 ? 1 : 0;
}
