#pragma once

#include <optional>
#include <string>

namespace velquist {

// The web view plays video through GStreamer, with a decoder that GStreamer's registry offers
// for the stream. Debian's WebKit only recommends the packages holding an H.264 decoder, so an
// install without recommends has none: the page then cannot replay the tool's clips.
//
// Nothing when the registry offers a decoder of the clips' H.264 that the web view would pick;
// else the journal's line saying which package to install. Loads GStreamer's registry (the
// first time on a machine it is scanned, which takes seconds): call it off the GTK thread.
std::optional<std::string> missing_h264_decoder_line();

}  // namespace velquist
