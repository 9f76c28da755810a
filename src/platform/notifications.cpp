#include "platform/notifications.h"

#include "common/texts.h"

namespace brivane::platform {
namespace {

Task<CommandResult> notify(Invocation& inv) {
    auto title = arg<std::string>(inv, "title");
    if (!title) co_return std::move(title).take_error();
    auto body = arg<std::string>(inv, "body");
    if (!body) co_return std::move(body).take_error();
    NotificationService* service = inv.app.notifications();
    if (!service) co_return error(std::string(shell_errors::internal));
    auto show = [service, &title, &body] { return service->show(*title, *body); };
    auto shown = co_await run_blocking(inv.app.runtime().blocking_pool(), std::move(show));
    if (!shown) co_return error(std::string(shell_errors::internal));
    co_return Json(nullptr);
}

Task<CommandResult> request_permission(Invocation&) { co_return Json("granted"); }

}  // namespace

std::string notification_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

std::string escape_body_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

const std::string& notification_script() {
    static const std::string script = std::string(R"JS((function () {
  'use strict';
  function call(name, args) {
    var bridge = window.__BRIVANE_BRIDGE__;
    return bridge ? bridge.invoke(name, args) : Promise.reject()JS") +
                                      to_json_text(Json(std::string(texts::page_unavailable))) + R"JS();
  }
  function fire(target, type) {
    var handler = target['on' + type];
    if (typeof handler === 'function') { try { handler.call(target, new Event(type)); } catch (e) {} }
  }
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length < 1) throw new TypeError('Notification: a title is required');
      options = options || {};
      Object.defineProperty(this, 'title', {value: String(title), enumerable: true});
      Object.defineProperty(this, 'body', {value: options.body === undefined ? '' : String(options.body), enumerable: true});
      this.onclick = null; this.onshow = null; this.onerror = null; this.onclose = null;
      var self = this;
      call(')JS" + std::string(notify_command) + R"JS(', {title: this.title, body: this.body}).then(
        function () { self.dispatchEvent(new Event('show')); fire(self, 'show'); },
        function () { self.dispatchEvent(new Event('error')); fire(self, 'error'); });
    }
    close() {}
    static get permission() { return 'granted'; }
    static requestPermission(callback) {
      var answer = call(')JS" + std::string(permission_command) + R"JS(', {}).then(
        function () { return 'granted'; }, function () { return 'granted'; });
      if (typeof callback === 'function') answer.then(callback);
      return answer;
    }
  }
  Object.defineProperty(window, 'Notification', {value: Notification, writable: true, configurable: true});
})();)JS";
    return script;
}

void add_notification_shell_commands(Bridge& bridge) {
    bridge.add_shell_command(std::string(notify_command), std::string(notify_permission), notify);
    bridge.add_shell_command(std::string(permission_command), std::string(permission_permission), request_permission);
}

}  // namespace brivane::platform
