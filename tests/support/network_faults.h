#pragma once

// The ways a request to the service can go wrong, as the stand-in service plays them, and the
// error texts the HTTP client and the readers make of each. Tests of every network operation
// run the same table:
//
//   for (const test::FaultCase& c : test::kFaultCases) {
//     SCOPED_TRACE(c.name);
//     test::FaultBench b;
//     b.inject(c.fault, "GET", "/api/moment", good_body);
//     refresh_moment(b.engine());
//     EXPECT_THAT(b.state().error.value_or(""), test::shown_error(c.fault));
//     b.recover();  // the server answers again: the next operation must work
//   }

#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "base/ui_language.h"
#include "core/service/api_client.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/stand_in_service.h"

namespace velquist::test {

enum class Fault {
  Unreachable,    // nothing listens on the server's port
  Silent,         // the connection is accepted, the reply never comes
  StalledBody,    // status and headers come, the body never does
  ServerError,    // 503 with a short text body
  Garbage,        // the expected status with a body that is no JSON at all
  TruncatedJson,  // the expected status with the first half of the body, delivered whole
  ClosedMidBody,  // the expected status, the body announced in full, the connection closed
                  // halfway through it
  Unauthorized,   // 401
};

struct FaultCase {
  Fault fault;
  const char* name;
};

inline constexpr std::array<FaultCase, 8> kFaultCases = {{
    {Fault::Unreachable, "unreachable"},
    {Fault::Silent, "silent past the time limit"},
    {Fault::StalledBody, "body stalls past the time limit"},
    {Fault::ServerError, "503"},
    {Fault::Garbage, "garbage body"},
    {Fault::TruncatedJson, "truncated JSON"},
    {Fault::ClosedMidBody, "closed mid-body"},
    {Fault::Unauthorized, "401"},
}};

// Whether `fault` spoils only the body of the reply the operation hoped for, its status intact.
bool body_fault(Fault fault);
// Whether the HTTP client itself reports `fault`: no reply came, or its body was cut short.
bool transport_fault(Fault fault);

// Limits short enough that a silent server costs a second, long enough for any loopback reply.
inline constexpr HttpLimits kShortLimits{std::chrono::milliseconds(1000),
                                         std::chrono::milliseconds(1000)};

// The stand-in's reply for `fault`, spoiling a reply of `status` with `body`; nothing for
// `Unreachable`, which no reply can play.
std::optional<Reply> faulty_reply(Fault fault, int status, const std::string& body);

// The error text of the HTTP client or of the reader for `fault`, in English: the operation's
// error in its full form. `context` is a message the operation puts in front of a failure to
// send (connection or time-out before the headers).
testing::Matcher<const std::string&> fault_error(Fault fault,
                                                 const std::string& context = std::string());
// The same error as the status shows it: message 61 around it unless it asks the user to act.
testing::Matcher<const std::string&> shown_error(Fault fault,
                                                 const std::string& context = std::string());

// A stand-in service and an engine paired to it ("tok-1") whose clients send with
// `kShortLimits`, in English.
class FaultBench {
 public:
  explicit FaultBench(EngineState initial = {});

  Engine& engine() { return fixture.engine(); }
  EngineState state() { return fixture.copy_state(); }

  // Makes `method` `path` fail with `fault`, spoiling the good reply (`status`, `body`).
  void inject(Fault fault, const std::string& method, const std::string& path,
              const std::string& body, int status = 200);
  // Points the engine at the stand-in again and gives back the token a fault signed out, as
  // the user would by pairing again; the test scripts the good replies itself.
  void recover();

  ScopedUiLanguage english{UiLanguage::En};
  StandInService service;
  EngineFixture fixture;

 private:
  std::optional<std::string> token_before_;
};

}  // namespace velquist::test
