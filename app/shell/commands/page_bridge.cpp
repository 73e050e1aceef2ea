/*
 * Carries page messages from the web view bridge into the shell, and events back out.
 * handle_page_message decodes a message and checks that the caller is the view's document and is
 * allowed by the rights. It then runs an event function here or hands the call to
 * dispatch_command. Every answer goes back as a JSON envelope through the page's reply channel.
 * emit_to_pages posts events to the GUI thread, where only names the document listens to reach the
 * main window.
 */
#include "app/shell/commands/page_bridge.h"

#include <nlohmann/json.hpp>

#include "app/context/page_scripts.h"
#include "app/context/product_config.h"
#include "app/shell/commands/command_dispatch.h"
#include "app/shell/commands/page_message.h"
#include "app/shell/shell_app.h"
#include "core/url/server_url.h"
#include "platform/gui/gui_loop.h"
#include "platform/image/base64.h"
#include "platform/webview/web_window.h"

namespace velquist {

namespace {

std::string json_string(std::string_view text) {
  // The replace handler turns invalid UTF-8 into a replacement character instead of throwing.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether the bridge's page is the document the view shows: both ours, or one origin.
bool same_document_origin(const CallerPage& caller, const std::string& view_uri) {
  CallerPage view = caller_page(view_uri, caller.window);
  // Our own page matches only our own page, never a remote origin.
  if (caller.own_page || view.own_page) return caller.own_page && view.own_page;
  auto a = Url::parse(caller.url);
  auto b = Url::parse(view_uri);
  // An opaque origin, written "null", matches nothing, not even another "null".
  return a && b && url_origin(*a) != "null" && url_origin(*a) == url_origin(*b);
}

std::string event_message(std::string_view event, std::string_view payload) {
  return "{\"event\":" + json_string(event) +
         ",\"payload\":" + (payload.empty() ? std::string("null") : std::string(payload)) + "}";
}

void deliver(ShellApp& app, std::string_view event, const std::string& payload) {
  if (!app.listened_events().contains(event)) return;
  if (auto window = app.find_window(kMainWindow)) {
    window->deliver_to_bridge(event_message(event, payload));
  }
}

// The shell's event functions, for a page the rights admitted.
Result<CommandOutput> run_event_function(ShellApp& app, const std::string& name,
                                         const nlohmann::json& args) {
  auto text_arg = [&](const char* key) -> Result<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
      return fail(name + ": missing text `" + key + "`");
    }
    return args[key].get<std::string>();
  };
  auto event = text_arg("event");
  if (!event) return fail(event.error());
  if (name == "event:listen") {
    if (auto held = app.listened_events().listen(*event); !held) return fail(held.error());
  } else if (name == "event:unlisten") {
    app.listened_events().unlisten(*event);
  } else {
    if (name == "event:emit_to") {
      auto target = text_arg("target");
      if (!target) return fail(target.error());
      // An emit to any other window succeeds without delivering anything.
      if (*target != kMainWindow) return CommandOutput{json_null()};
    }
    nlohmann::json payload =
        args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    deliver(app, *event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return CommandOutput{json_null()};
}

}  // namespace

std::string answer_envelope(const CommandAnswer& answer) {
  if (!answer.ok) return "{\"ok\":false,\"error\":" + json_string(answer.error) + "}";
  if (const auto* bytes = std::get_if<RawBytes>(&answer.body)) {
    auto data = reinterpret_cast<const std::uint8_t*>(bytes->bytes.data());
    // The body's raw bytes are sent base64-encoded under "b64".
    return "{\"ok\":true,\"b64\":\"" + base64_encode({data, bytes->bytes.size()}) + "\"}";
  }
  return "{\"ok\":true,\"value\":" + std::get<JsonText>(answer.body).text + "}";
}

void handle_page_message(ShellApp& app, std::string_view window, const std::string& view_uri,
                         std::string text, std::unique_ptr<PageReply> reply) {
  // Shared so that the responder's callable can hold the reply channel by copy.
  std::shared_ptr<PageReply> channel(std::move(reply));
  Responder responder([channel](CommandAnswer answer) { channel->send(answer_envelope(answer)); });

  // The bridge refuses such a request already; this holds for whatever reaches the handler.
  if (text.size() > kPageMessageLimit) {
    responder.reject(std::string(kMessageTooLargeText));
    return;
  }
  auto message = decode_page_message(text);
  if (!message) {
    responder.reject("malformed message");
    return;
  }
  const std::string& name = message->name;
  CallerPage caller = caller_page(message->caller_url, std::string(window));
  if (!same_document_origin(caller, view_uri) || !app.rights().allows(name, caller)) {
    responder.reject(acl_refusal(name));
    return;
  }
  // Event functions are answered here and never reach the command table.
  if (name.starts_with("event:")) {
    auto done = run_event_function(app, name, message->args);
    if (done)
      responder.succeed(std::move(*done));
    else
      responder.reject(done.error().full_text());
    return;
  }
  CommandCall call{name, message->call_args(), std::move(responder)};
  // An unknown name is answered here with "Command <name> not found".
  if (!dispatch_command(app, call)) call.responder.reject("Command " + name + " not found");
}

void emit_to_pages(ShellApp& app, std::string_view event, std::string payload) {
  // Only "status" gets a number; 0 marks events that are not ordered.
  std::uint64_t number = event == "status" ? app.next_status_number() : 0;
  post_to_gui([&app, event = std::string(event), payload = std::move(payload), number] {
    if (number != 0) {
      // If status 6 was delivered before status 5's task runs, 5 is dropped; numbers are taken
      // before posting, so they follow emit order.
      if (number <= app.last_status_delivered()) return;
      app.last_status_delivered() = number;
    }
    deliver(app, event, payload);
  });
}

void page_document_changed(ShellApp& app) { app.listened_events().clear(); }

}  // namespace velquist
