#pragma once

#include <string>

namespace velquist {

// A script for every page the window shows, run in an isolated world of its own, that lets a
// playing video stalled just short of its end reach it.
//
// WebKit ignores a video's end of stream when its position is still short of the duration and
// its video sink is not yet marked ended. On a busy machine the H.264 decoder drops a late
// stretch of frames before they reach the sink; when that stretch is the video's end, the sink
// reports the last frame it got, and the mark is set a moment after WebKit has looked: the
// video then stands a few frames short of its end for good, playing, and never says `ended`,
// so a page waiting for it hangs. The script watches only while a video plays: one that stands
// still for a second, not paused or seeking, within a second of its end, with its whole
// file loaded, is moved to its end, where it ends as it would have.
std::string media_end_watch_script();

// The isolated world the script runs in: the page can neither see nor replace it.
inline constexpr const char* kMediaEndWatchWorld = "media-end-watch";

}  // namespace velquist
