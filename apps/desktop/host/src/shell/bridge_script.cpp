#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace k27::shell {

namespace {

// `invoke` posts {name, args} as JSON text and gets JSON text back; WebKit turns an error reply
// into an Error object, which the page must see as the plain string the host sent.
constexpr const char* k_script = R"JS((function () {
  "use strict";
  if (window.__KELO_HOST__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.kelo) return;
  const port = window.webkit.messageHandlers.kelo;
  const label = __LABEL__;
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
})();)JS";

}  // namespace

std::string bridge_script(const std::string& label) {
  std::string script = k_script;
  // The label is JSON-encoded: page text never gets pasted into script source unescaped.
  auto at = script.find("__LABEL__");
  script.replace(at, 9, nlohmann::json(label).dump());
  return script;
}

}  // namespace k27::shell
