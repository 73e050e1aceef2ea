#pragma once

namespace velquist {

class ShellApp;

// Without an H.264 decoder the page's replays of the clips fail with no word on why: the
// check says so once, in the journal. It may have GStreamer scan every plugin first (a new
// user's first start, or after a plugin update: seconds of CPU in gst-plugin-scanner), so it
// is started once the window's first page has loaded, and runs at the lowest priority, which
// the scanner inherits: the window never waits for it.
void start_video_decoder_check(ShellApp& app);

}  // namespace velquist
