#!/usr/bin/python3
# A stand-in for the service's page, for package-start-test.sh --videos: on 127.0.0.1 and a
# free port, /desktop/ answers with a page that plays COUNT videos of CLIP one after the other,
# each to its end, as a page listing the player's clips does, and then reports what each video
# did; /clip.mp4 answers with CLIP, byte ranges included (WebKit's media loader asks for
# ranges); everything else answers 404. Its output, one line each:
#   port NUMBER                  once it listens
#   played OUTCOME ...           when the page reported: per video "ended", "error CODE" or
#                                "refused NAME" (play() was refused)
#   clip-page-service.py CLIP COUNT
import http.server
import re
import sys
from urllib.parse import unquote

clip = open(sys.argv[1], "rb").read()
count = int(sys.argv[2])

# Each video is created when the one before it has ended, so every one of them gets a player
# and a video sink of its own; all stay in the page and in sight (WebKit holds back muted
# videos out of sight).
page = (
    """<!doctype html><meta charset="utf-8"><title>clips</title><body><script>
const outcomes = [];
function next() {
  if (outcomes.length === %d) {
    fetch('/played?' + encodeURIComponent(outcomes.join(' ')));
    return;
  }
  const video = document.createElement('video');
  video.muted = true;
  video.width = 64;
  let done = false;
  const end = how => { if (done) return; done = true; outcomes.push(how); next(); };
  video.addEventListener('ended', () => end('ended'));
  video.addEventListener('error', () => end('error ' + (video.error ? video.error.code : '?')));
  video.src = '/clip.mp4?' + outcomes.length;
  document.body.append(video);
  video.play().catch(e => end('refused ' + e.name));
}
next();
</script></body>
"""
    % count
).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/desktop/":
            self.answer(200, "text/html; charset=utf-8", page)
        elif path == "/clip.mp4":
            self.clip()
        elif path == "/played":
            print("played", unquote(query), flush=True)
            self.answer(204, None, b"")
        else:
            self.answer(404, "text/plain", b"not found\n")

    def clip(self):
        match = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""))
        if not match or match.groups() == ("", ""):
            self.answer(200, "video/mp4", clip)
            return
        first, last = match.groups()
        if first == "":
            first, last = max(0, len(clip) - int(last)), len(clip) - 1
        else:
            first, last = int(first), min(int(last or len(clip) - 1), len(clip) - 1)
        if first >= len(clip) or first > last:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(clip))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.answer(206, "video/mp4", clip[first : last + 1],
                    {"Content-Range": "bytes %d-%d/%d" % (first, last, len(clip))})

    def answer(self, status, content_type, body, headers=None):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Accept-Ranges", "bytes")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_HEAD = do_GET

    def log_message(self, format, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
