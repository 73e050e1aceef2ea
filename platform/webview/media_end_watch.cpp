/*
 * Supplies the watch script as a raw string literal holding one arrow function that is called at
 * once, so its map, timer and helpers never reach the world's global scope.
 */
#include "platform/webview/media_end_watch.h"

namespace velquist {

std::string media_end_watch_script() {
  // Each 'playing' event records the video's position and time, and starts the single timer if
  // none is pending. Every 250 ms the check drops paused, ended, seeking or failed videos,
  // restarts the clock of one that moved, and moves to its duration one that has stood still for
  // 1000 ms: for example, a 10 s video at 9.6 s whose last buffered range ends at 9.999 s or
  // later. The timer stops once the map is empty.
  return R"((() => {
  const kNearEndSeconds = 1;
  const kStillMs = 1000;
  const kLookMs = 250;
  const playing = new Map();  // video -> the time it showed last and since when
  let timer = 0;
  // What is left to play is in the player already (a blob's player still says it is loading).
  const wholeFileLoaded = (video) => video.buffered.length > 0 &&
      video.buffered.end(video.buffered.length - 1) >= video.duration - 0.001;
  const stalledAtItsEnd = (video) => {
    const left = video.duration - video.currentTime;
    return Number.isFinite(video.duration) && left > 0 && left < kNearEndSeconds &&
        video.playbackRate > 0 && !video.loop &&
        video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA && wholeFileLoaded(video);
  };
  const look = () => {
    timer = 0;
    const now = performance.now();
    for (const [video, seen] of playing) {
      if (video.paused || video.ended || video.seeking || video.error) {
        playing.delete(video);
      } else if (video.currentTime !== seen.time) {
        seen.time = video.currentTime;
        seen.since = now;
      } else if (now - seen.since >= kStillMs && stalledAtItsEnd(video)) {
        playing.delete(video);
        video.currentTime = video.duration;
      }
    }
    if (playing.size > 0) timer = setTimeout(look, kLookMs);
  };
  // Media events do not bubble; the document hears them on their way down.
  document.addEventListener('playing', (event) => {
    const video = event.target;
    if (!(video instanceof HTMLMediaElement)) return;
    playing.set(video, {time: video.currentTime, since: performance.now()});
    if (!timer) timer = setTimeout(look, kLookMs);
  }, true);
})();)";
}

}  // namespace velquist
