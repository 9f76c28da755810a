// What the view's documents say and ask: which document the view has
// committed, the bridge's calls judged by the document that made them, and
// replies, events and scripts sent to the document they are meant for.
#include "common/texts.h"
#include "common/url.h"
#include "platform/win32/shell/page_scripts.h"
#include "platform/win32/shell/shell_app.h"
#include "platform/win32/shell/shell_window.h"
#include "platform/win32/wide.h"

namespace brivane::platform::win32 {

using namespace webview2;

namespace {

std::string origin_of(const std::string& address) {
    auto url = parse_url(address);
    return url ? url->origin() : std::string("null");
}

void post_json(ICoreWebView2* view, ICoreWebView2Frame* frame, const Json& message) {
    const std::wstring text = wide(to_json_text(message));
    ComPtr<ICoreWebView2Frame2> frame2;
    if (frame && SUCCEEDED(query(frame, frame2.out())) && frame2) frame2->PostWebMessageAsJson(text.c_str());
    else if (!frame && view) view->PostWebMessageAsJson(text.c_str());
}

}  // namespace

void ShellWindow::on_content_loading(uint64_t navigation) {
    // A new top-level document is committed: it alone speaks for the window.
    if (navigation == pending_navigation_) load_pending_ = false;
    document_token_ = ++documents_;
    document_name_.clear();
    CoTaskString source;
    committed_url_ = SUCCEEDED(view_->get_Source(source.out())) && source.text ? utf8(source.text) : std::string();
}

Caller ShellWindow::judge(bool top_level, const std::string& url, const std::string& name) {
    Caller caller{app_.window_of(this), top_level, url, false};
    // The caller speaks for the window only while it is the view's committed
    // document and no other document is on its way in. Once the committed
    // document's bridge has said its name, a message under another name is
    // one its predecessor sent before it went.
    caller.current = top_level && document_token_ != 0 && !load_pending_ &&
                     origin_of(url) == origin_of(committed_url_) &&
                     (document_name_.empty() || name == document_name_);
    return caller;
}

void ShellWindow::on_message(ICoreWebView2Frame* frame, ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoTaskString source, json;
    if (FAILED(args->get_Source(source.out())) || FAILED(args->get_WebMessageAsJson(json.out())) || !json.text) return;
    const std::string url = source.text ? utf8(source.text) : std::string();
    Json m = Json::parse(utf8(json.text), nullptr, false);
    auto text = [&m](const char* key) {
        return m.contains(key) && m[key].is_string() ? m[key].get<std::string>() : std::string();
    };
    if (!m.is_object() || !m.contains("brivane") || m["brivane"] != 1 || !m.contains("doc") || !m["doc"].is_string())
        return;
    const std::string name = text("doc");
    const std::string kind = text("kind");
    const Caller caller = judge(frame == nullptr, url, name);
    if (kind == "hello") {
        // The bridge speaks first in each document, before the page can.
        if (caller.current && document_name_.empty()) document_name_ = name;
        return;
    }
    const Json id = m.contains("id") && m["id"].is_number_unsigned() ? m["id"] : Json();
    if (id.is_null()) return;
    const uint64_t token = frame ? 0 : document_token_;
    ComPtr<ICoreWebView2Frame> held(frame);
    if (kind == "invoke" && m.contains("command") && m["command"].is_string() && m.contains("args") &&
        m["args"].is_string()) {
        std::weak_ptr<ShellWindow> weak = weak_from_this();
        app_.bridge().invoke(caller, m["command"].get<std::string>(), m["args"].get<std::string>(),
                             [this, weak, held, token, name, id](bool ok, std::string text) {
                                 app_.post_to_main([weak, held, token, name, id, ok, text = std::move(text)] {
                                     if (auto self = weak.lock()) self->reply(held.get(), token, name, id, ok, text);
                                 });
                             });
    } else if (kind == "listen" || kind == "unlisten") {
        auto ok = app_.bridge().check_event_access(caller, kind == "listen");
        reply(frame, token, name, id, ok.ok(), ok.ok() ? std::string("null") : ok.error());
    }
}

void ShellWindow::reply(ICoreWebView2Frame* frame, uint64_t token, const std::string& document, const Json& id,
                        bool ok, const std::string& text) {
    // Never to the next document: the view posts to whichever it shows.
    if (!view_ || (!frame && token != document_token_)) return;
    post_json(view_.get(), frame, Json{{"brivane", 1}, {"doc", document}, {"id", id}, {"ok", ok}, {"value", text}});
}

void ShellWindow::send_event(std::optional<uint64_t> document, const std::string& event, const std::string& payload) {
    if (!view_ || document_name_.empty() || (document && *document != document_token_)) return;
    post_json(view_.get(), nullptr,
              Json{{"brivane", 1}, {"doc", document_name_}, {"event", event}, {"payload", payload}});
}

void ShellWindow::run_script(std::optional<uint64_t> document, std::string script,
                             std::function<void(Result<void>)> done) {
    if (!view_) return done(error(std::string(texts::window_unavailable)));
    if (document && (*document != document_token_ || document_token_ == 0))
        return done(error(std::string(texts::script_failed)));
    const std::string checked = checked_script(script, document ? document_name_ : std::string());
    auto finished = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [done](HRESULT result, LPCWSTR value) -> HRESULT {
            const bool ran = SUCCEEDED(result) && value && utf8(value) == script_ran;
            done(ran ? Result<void>() : Result<void>(error(std::string(texts::script_failed))));
            return S_OK;
        });
    if (FAILED(view_->ExecuteScript(wide(checked).c_str(), finished.get())))
        done(error(std::string(texts::script_failed)));
}

Task<Result<std::string>> ShellWindow::current_url() {
    auto self = shared_from_this();
    return app_.on_main([self]() -> Result<std::string> {
        if (!self->view_ || self->committed_url_.empty()) return error(std::string(texts::origin_unavailable));
        return self->committed_url_;
    });
}

Task<Result<Document>> ShellWindow::current_document() {
    auto self = shared_from_this();
    return app_.on_main([self]() -> Result<Document> {
        if (!self->view_ || self->committed_url_.empty() || self->document_token_ == 0)
            return error(std::string(texts::origin_unavailable));
        return Document{self->document_token_, self->committed_url_};
    });
}

Task<Result<void>> ShellWindow::eval(std::string script) {
    return on_main_until_done(app_, [self = shared_from_this(), script = std::move(script)](auto done) mutable {
        self->run_script(std::nullopt, std::move(script), std::move(done));
    });
}

Task<Result<void>> ShellWindow::eval_in(uint64_t document, std::string script) {
    auto self = shared_from_this();
    return on_main_until_done(app_, [self, document, script = std::move(script)](auto done) mutable {
        self->run_script(document, std::move(script), std::move(done));
    });
}

}  // namespace brivane::platform::win32
