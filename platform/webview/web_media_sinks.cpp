#include "platform/webview/web_media_sinks.h"

#include <cstdlib>
#include <string>

namespace velquist {

void keep_openal_out_of_web_media() {
  // GStreamer's own override of its elements' ranks: a rank of none is never auto-chosen.
  // A rank the user gave the sink stays.
  constexpr const char* kVariable = "GST_PLUGIN_FEATURE_RANK";
  const char* given = std::getenv(kVariable);
  std::string ranks = given ? given : "";
  if (ranks.find("openalsink") != std::string::npos) return;
  if (!ranks.empty()) ranks += ',';
  ranks += "openalsink:NONE";
  ::setenv(kVariable, ranks.c_str(), 1);
}

}  // namespace velquist
