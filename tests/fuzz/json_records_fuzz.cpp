// The strict JSON reader and every record the tool reads from outside: the service's replies,
// the guest queue file and settings.json. The first byte picks the reader, the rest is the text.
// The two files the tool writes itself must read back unchanged from what it wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/engine/state/settings_file.h"
#include "core/json/json_reader.h"
#include "core/service/account.h"
#include "core/service/moment.h"
#include "core/service/service_err.h"
#include "core/service/trial_queue.h"
#include "core/service/web_handoff_reply.h"

namespace {

using namespace velquist;

void any_value(std::string_view text) {
  JsonCursor cursor(text);
  if (auto value = cursor.read_any(); value) (void)cursor.finish();
}

template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  const auto first = read(text);
  if (!first) return;
  const auto again = read(write(*first));
  if (!again || !(*again == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 11) {
    case 0: any_value(text); break;
    case 1: (void)read_moment(text); break;
    case 2: (void)read_slot_status(text); break;
    case 3: (void)read_first_capture_slot(text); break;
    case 4: (void)read_me(text); break;
    case 5: (void)read_link_preview(text); break;
    case 6: (void)read_device_start(text); break;
    case 7:
      round_trip(text, read_trial_queue,
                 [](const TrialQueue& q) { return trial_queue_json_text(q.clips).value_or(""); });
      break;
    case 8:
      // The token an old settings.json held moves to the keyring and is never written back.
      round_trip(text,
                 [](std::string_view t) {
                   auto settings = read_settings(t);
                   if (settings) settings->token.reset();
                   return settings;
                 },
                 [](const Settings& s) {
                   const auto json = settings_json(s);
                   return json ? json->dump() : std::string();
                 });
      break;
    case 9: (void)read_err(text); break;
    case 10: (void)read_web_handoff_reply(text); break;
  }
  return 0;
}
