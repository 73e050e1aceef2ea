/*
 * Helpers for tests that run the engine against a local HTTP test service while injecting network
 * faults. faulty_reply turns a Fault into the reply the service gives, or none when the server
 * should be unreachable; fault_error and shown_error build matchers for the error the engine
 * reports and the text the user sees. FaultBench pairs the fixture's engine with its service,
 * inject installs a fault on one route, and recover points the engine back at the service.
 */
#include "tests/support/network_faults.h"

#include "base/messages.h"

namespace velquist::test {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string english(int id, std::initializer_list<std::string> args = {}) {
  // Messages are looked up by number and formatted in English, so the matchers compare with the
  // same text the engine produces.
  return format_message(UiLanguage::En, MessageId{static_cast<std::uint8_t>(id)}, args);
}

EngineState paired_to(const StandInService& service, EngineState state) {
  // A state without a server address first gets the default settings; the address and token are
  // then set so the engine is paired with this service.
  if (state.settings.server_url.empty()) state.settings = default_settings();
  state.settings.server_url = service.url();
  state.settings.token = "tok-1";
  return state;
}

}  // namespace

bool body_fault(Fault fault) {
  // Faults where a reply begins but its body cannot be read as the expected JSON.
  return fault == Fault::StalledBody || fault == Fault::Garbage || fault == Fault::TruncatedJson ||
         fault == Fault::ClosedMidBody;
}

bool transport_fault(Fault fault) {
  // Faults below the HTTP status: no connection, no answer, or a body that stalls or is cut.
  return fault == Fault::Unreachable || fault == Fault::Silent || fault == Fault::StalledBody ||
         fault == Fault::ClosedMidBody;
}

std::optional<Reply> faulty_reply(Fault fault, int status, const std::string& body) {
  switch (fault) {
    case Fault::Unreachable:
      // No reply at all: inject then sends the engine to a closed port instead of registering a
      // route.
      return std::nullopt;
    case Fault::Silent:
      return Reply::never_answer();
    case Fault::StalledBody:
      return Reply::headers_only(status, body);
    case Fault::ServerError:
      return Reply::text(503, "busy");
    case Fault::Garbage:
      return Reply::text(status, "<html><body>Bad gateway</body></html>");
    case Fault::TruncatedJson:
      // The first half of the body goes out as a complete reply: a 10-byte body sends its first 5
      // bytes.
      return Reply::json(body.substr(0, body.size() / 2), status);
    case Fault::ClosedMidBody:
      // The connection closes once half the body has been sent.
      return Reply::cut_after(status, body, body.size() / 2);
    case Fault::Unauthorized:
      return Reply::json(R"({"error":"unauthorized"})", 401);
  }
  // Reached only for a value outside the listed cases.
  return std::nullopt;
}

testing::Matcher<const std::string&> fault_error(Fault fault, const std::string& context) {
  // With the context "sync" the prefix reads "sync: error sending request"; with an empty context,
  // just "error sending request".
  const std::string sending = (context.empty() ? "" : context + ": ") + "error sending request";
  const std::string reading = "error reading the response body: ";
  switch (fault) {
    case Fault::Unreachable:
      return StartsWith(sending);
    case Fault::Silent:
      return AllOf(StartsWith(sending), HasSubstr("Timeout"));
    case Fault::StalledBody:
      return AllOf(StartsWith(reading), HasSubstr("Timeout"));
    case Fault::ServerError:
      return Eq(english(68, {"503 Service Unavailable", "busy"}));
    case Fault::Garbage:
    case Fault::TruncatedJson:
      // Both fault kinds fail in the JSON reader, whose message carries a position.
      return HasSubstr(" at line 1 column ");  // the JSON reader's position
    case Fault::ClosedMidBody:
      return StartsWith(reading);
    case Fault::Unauthorized:
      return Eq(english(65));
  }
  return Eq(std::string());
}

testing::Matcher<const std::string&> shown_error(Fault fault, const std::string& context) {
  switch (fault) {
    case Fault::ServerError:
      // A server error reaches the user as message 61 wrapping message 68 with the status line and
      // the body text.
      return Eq(english(61, {english(68, {"503 Service Unavailable", "busy"})}));
    case Fault::Unauthorized:
      return Eq(english(65));  // asks the user to connect again: shown as it stands
    default:
      // Other faults show the raw error followed by message 61's text, so the shown string must
      // also end with that message formatted with an empty argument.
      return AllOf(fault_error(fault, context), EndsWith(english(61, {""})));
  }
}

// The initial state is paired with this bench's service before the fixture is built from it.
FaultBench::FaultBench(EngineState initial)
    : fixture(paired_to(service, std::move(initial)), ApiClientOptions{nullptr, kShortLimits}) {}

void FaultBench::inject(Fault fault, const std::string& method, const std::string& path,
                        const std::string& body, int status) {
  // The token is saved before each fault so recover can restore it if the engine has cleared it
  // meanwhile.
  token_before_ = engine().lock_state()->settings.token;
  if (auto reply = faulty_reply(fault, status, body)) {
    service.on(method, path, std::move(*reply));
  } else {
    // With no reply to register, the engine is sent to an address where nothing listens, so its
    // request fails to connect.
    engine().lock_state()->settings.server_url = closed_port_url();
  }
}

void FaultBench::recover() {
  // One lock covers both writes, so the engine never sees the address restored while the token is
  // still missing.
  EngineLock state = engine().lock_state();
  state->settings.server_url = service.url();
  // Only an empty token is put back; a token the engine has set in the meantime is kept.
  if (!state->settings.token) state->settings.token = token_before_;
}

}  // namespace velquist::test
