// The page side of the host bridge. The host injects this at document start into every page of
// ours, called with the window's label: (function (label) { ... })("main").
//
// `invoke` posts {name, args} as JSON text and gets JSON text back; WebKit turns an error reply
// into an Error object, which the page must see as the plain string the host sent.
(function (label) {
  "use strict";
  if (window.__KELO_HOST__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.kelo) return;
  const port = window.webkit.messageHandlers.kelo;
  const listeners = new Map();
  function invoke(name, args) {
    let text;
    try {
      text = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("invalid args: " + (e && e.message ? e.message : String(e)));
    }
    return port.postMessage(text).then(
      (reply) => (typeof reply === "string" ? JSON.parse(reply) : null),
      (err) => Promise.reject(err && typeof err === "object" && "message" in err ? String(err.message) : String(err)));
  }
  function listen(event, handler) {
    const key = String(event);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const set = listeners.get(key);
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  }
  function emit(event, payloadText) {
    const set = listeners.get(String(event));
    if (!set) return;
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    for (const entry of Array.from(set)) {
      try { entry(payload); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, "__KELO_HOST__", {
    value: Object.freeze({ invoke, label, listen }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__KELO_HOST_EMIT__", { value: emit, writable: false, configurable: false, enumerable: false });

  // Links meant to leave the app (new tab, or Ctrl/Shift click) open in the system's handler.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target instanceof Element ? event.target : null;
    const link = start ? start.closest("a[href]") : null;
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    invoke("shell:opener.link", { url: url.href }).catch((e) => console.error("open link:", e));
  });
})
