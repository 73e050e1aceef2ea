#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/shell/commands/command_call.h"

namespace velquist {

class PageReply;
class ShellApp;

// GTK thread: one message of the bridge in window `window` whose top frame shows `view_uri`.
// The caller is the page the bridge reports, which must be the view's document; the call is
// checked against the rights, then either an event function or a command. A message over
// kPageMessageLimit is refused unread.
void handle_page_message(ShellApp& app, std::string_view window, const std::string& view_uri,
                         std::string text, std::unique_ptr<PageReply> reply);

// The text the bridge hands the page: {"ok":true,"value":...}, {"ok":true,"b64":"..."} or
// {"ok":false,"error":"..."}. A value's JSON text is spliced in unchanged.
std::string answer_envelope(const CommandAnswer& answer);

// Any thread: sends an application event to the main window's document when it listens.
// "status" events arrive in the order they were emitted; an older one is dropped.
void emit_to_pages(ShellApp& app, std::string_view event, std::string payload);

// GTK thread: a new document forgets the old one's listeners.
void page_document_changed(ShellApp& app);

}  // namespace velquist
