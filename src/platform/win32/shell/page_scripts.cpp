#include "platform/win32/shell/page_scripts.h"

#include "common/json.h"
#include "common/texts.h"

namespace brivane::platform::win32 {
namespace {

std::string js_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

}  // namespace

const std::string& bridge_script() {
    static const std::string source = std::string(R"JS((function () {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const notSent = )JS") + js_string(texts::arguments_not_serialisable) + R"JS(;
  const notFunction = )JS" + js_string(texts::handler_not_function) + R"JS(;
  const badId = )JS" + js_string(texts::bad_listener_id) + R"JS(;
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  const doc = Array.from(words, function (w) { return w.toString(16).padStart(8, '0'); }).join('');
  Object.defineProperty(window, '__BRIVANE_DOCUMENT__', {value: doc, writable: false, configurable: false, enumerable: false});
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1, nextListener = 1;
  function send(message) { message.brivane = 1; message.doc = doc; post(message); }
  function ask(message) {
    return new Promise(function (resolve, reject) {
      const id = nextCall++;
      pending.set(id, {resolve: resolve, reject: reject});
      message.id = id;
      send(message);
    });
  }
  function parsed(text) { try { return JSON.parse(text); } catch (e) { return null; } }
  webview.addEventListener('message', function (e) {
    const m = e.data;
    if (!m || m.brivane !== 1 || m.doc !== doc) return;
    if (typeof m.id === 'number') {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok) p.resolve(parsed(m.value)); else p.reject(String(m.value));
    } else if (typeof m.event === 'string') {
      const detail = {event: m.event, payload: parsed(m.payload)};
      for (const l of Array.from(listeners.values()))
        if (l.event === m.event) try { l.handler(detail); } catch (err) {}
    }
  });
  const api = Object.freeze({
    invoke(name, args) {
      let command, text;
      try {
        command = String(name);
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (e) { return Promise.reject(notSent); }
      return ask({kind: 'invoke', command: command, args: text === undefined ? '{}' : text});
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject(notFunction);
      let name;
      try { name = String(event); } catch (e) { return Promise.reject(notSent); }
      return ask({kind: 'listen', event: name}).then(function () {
        const id = nextListener++;
        listeners.set(id, {event: name, handler: handler});
        return id;
      });
    },
    unlisten(id) {
      if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 1 || id > 2147483647)
        return Promise.reject(badId);
      return ask({kind: 'unlisten'}).then(function () { listeners.delete(id); return null; });
    }
  });
  Object.defineProperty(window, '__BRIVANE_BRIDGE__', {value: api, writable: false, configurable: false, enumerable: false});
  send({kind: 'hello'});
})();)JS";
    return source;
}

std::string top_level_only(std::string_view script) {
    return "if (window === window.top) {\n" + std::string(script) + "\n}";
}

std::string checked_script(std::string_view script, std::string_view document) {
    std::string out = "(function () {\n";
    if (!document.empty()) out += "if (window.__BRIVANE_DOCUMENT__ !== " + js_string(document) + ") return 'gone';\n";
    // A final value the view cannot hand back (a promise, a node) would be
    // taken for a failure although the script ran.
    out += "try { (function () {\n" + std::string(script) + "\n})(); } catch (e) { return 'threw'; }\nreturn 'ran';\n})()";
    return out;
}

}  // namespace brivane::platform::win32
