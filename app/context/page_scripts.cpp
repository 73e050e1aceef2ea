/*
 * Holds the two scripts injected into pages. The bridge is built once with the message limit and
 * the error text substituted in; the page interface is a fixed literal. The interface sends each
 * invoke as a "vq:ipc-req" event whose detail is a JSON string with an increasing id. The bridge
 * posts that string to the native handler together with the load address, then answers with a
 * "vq:ipc-res" event keyed by the same id. The interface uses that id to settle the matching
 * pending promise. Events travel the other way, through __vqBridge.deliver, as "vq:event".
 */
#include "app/context/page_scripts.h"

#include <string>

#include "base/text.h"

namespace velquist {

// Requests, answers and events cross between the two worlds as DOM events on `document`
// whose detail is always a string: strings pass between worlds unchanged.
std::string_view page_bridge_script() {
  // Substitution runs once inside the static's initialiser, so every call returns a view of the
  // same string, which stays valid for the program's life.
  static const std::string script = [] {
    std::string text = R"JS((() => {
  const handler = webkit.messageHandlers.vqipc;
  // The address the document was loaded from, read before any page script runs. The page's
  // history interface can rename its address anywhere within its origin ("/desktop/" too);
  // rights go with where the document came from.
  const loadedFrom = location.href;
  const answerPage = (id, answer) => {
    document.dispatchEvent(new CustomEvent('vq:ipc-res', {detail: JSON.stringify({id, answer})}));
  };
  document.addEventListener('vq:ipc-req', (e) => {
    const request = e.detail;
    if (typeof request !== 'string') return;
    // A UTF-16 unit is at least one byte of the UTF-8 the program receives, so a request
    // longer than the limit in units is too long in bytes as well; its id is read from the
    // front the interface writes, without parsing the rest.
    if (request.length > @LIMIT@) {
      const front = /^\{"id":(\d+)[,}]/.exec(request.slice(0, 40));
      if (front) answerPage(Number(front[1]), JSON.stringify({ok: false, error: '@TOO_LARGE@'}));
      return;
    }
    let id;
    try { id = JSON.parse(request).id; } catch (err) { return; }
    handler.postMessage(JSON.stringify({url: loadedFrom, req: request})).then((answer) => {
      answerPage(id, answer);
    });
  });
  window.__vqBridge = {
    deliver(m) { document.dispatchEvent(new CustomEvent('vq:event', {detail: m})); }
  };
})();)JS";
    // The script compares against the decimal text of the limit, so the test reads "request.length
    // > 1048576".
    replace_all(text, "@LIMIT@", std::to_string(kPageMessageLimit));
    // The text is placed between single quotes in the script without escaping, so it must contain
    // no quote, backslash or line break.
    replace_all(text, "@TOO_LARGE@", kMessageTooLargeText);
    return text;
  }();
  return script;
}

// A second injection returns at once because __VELQUIST__ already exists, so the first instance
// keeps its pending calls and listeners. An answer with "b64" resolves to an ArrayBuffer; any
// other successful answer resolves to its value. listen registers with the shell before storing
// the handler. unlisten tells the shell only when the last handler for that event is removed.
std::string_view page_interface_script() {
  return R"JS((() => {
  if (window.__VELQUIST__) return;
  let nextCall = 0;
  let nextListener = 0;
  const pending = new Map();
  const listeners = new Map();

  function toArrayBuffer(b64) {
    const text = atob(b64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  }

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = ++nextCall;
      let request;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        request = JSON.stringify({id, cmd, bytes: true});
      } else {
        try { request = JSON.stringify({id, cmd, args}); } catch (err) { reject(String(err)); return; }
      }
      pending.set(id, {resolve, reject});
      document.dispatchEvent(new CustomEvent('vq:ipc-req', {detail: request}));
    });
  }

  document.addEventListener('vq:ipc-res', (e) => {
    let res;
    try { res = JSON.parse(e.detail); } catch (err) { return; }
    const call = pending.get(res.id);
    if (!call) return;
    pending.delete(res.id);
    let answer;
    try { answer = JSON.parse(res.answer); } catch (err) { call.reject('malformed answer'); return; }
    if (!answer.ok) call.reject(answer.error);
    else if ('b64' in answer) call.resolve(toArrayBuffer(answer.b64));
    else call.resolve(answer.value);
  });

  document.addEventListener('vq:event', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (err) { return; }
    for (const [id, l] of [...listeners]) {
      if (l.event !== m.event) continue;
      try { l.handler({event: m.event, id, payload: m.payload}); } catch (err) { console.error(err); }
    }
  });

  async function unlisten(event, id) {
    if (!listeners.delete(id)) return;
    for (const l of listeners.values()) if (l.event === event) return;
    await invoke('event:unlisten', {event});
  }

  async function listen(event, handler) {
    await invoke('event:listen', {event});
    const id = ++nextListener;
    listeners.set(id, {event, handler});
    return () => unlisten(event, id);
  }

  window.__VELQUIST__ = Object.freeze({
    core: Object.freeze({invoke}),
    event: Object.freeze({
      listen,
      unlisten,
      emit: (event, payload) => invoke('event:emit', {event, payload}),
      emitTo: (target, event, payload) => invoke('event:emit_to', {target, event, payload}),
    }),
  });
})();)JS";
}

}  // namespace velquist
