/*
 * Holds the rule for which page may call commands, the way events are sent to the page, and the
 * table that maps command names to their bodies. The check_caller forms all end in one test of
 * window label and document address. Events travel as scripts evaluated in the main window,
 * without the sender waiting for them.
 */
#include "app/commands.h"

#include "brivane/build_settings.h"
#include "common/texts.h"
#include "common/url.h"

namespace brivane::app {

// An empty address gets its own error, apart from a refusal. Otherwise the main window must show
// an https page on the service host or its www name, with no port in the parsed address; other
// subdomains are refused.
Result<void> check_caller(std::string_view label, std::string_view document_url) {
    if (document_url.empty()) return error(std::string(texts::origin_unavailable));
    const auto url = parse_url(document_url);
    const std::string www = "www." + std::string(settings::service_host);
    const bool accepted = label == main_label && url && url->scheme == "https" &&
                          (url->host == settings::service_host || url->host == www) && !url->port;
    if (!accepted) return error(std::string(texts::command_refused));
    return {};
}

Result<void> check_caller(const Invocation& inv) {
    if (!inv.window) return error(std::string(texts::command_refused));
    return check_caller(inv.window->label(), inv.document_url);
}

// Hands back the very document that was checked, so the caller need not ask again after the page
// may have moved on. The window must outlive the await.
Task<Result<platform::Document>> check_caller(platform::Window& window) {
    auto document = co_await window.current_document();
    if (!document) co_return error(std::string(texts::origin_unavailable));
    if (auto ok = check_caller(window.label(), document->url); !ok) co_return std::move(ok).take_error();
    co_return std::move(*document);
}

std::optional<std::string> caller_origin(const Invocation& inv) {
    auto url = parse_url(inv.document_url);
    if (!url || !url->has_host()) return std::nullopt;
    return url->origin();
}

namespace {
// Takes the window and script by value, so both live in the coroutine while it is suspended.
Task<void> evaluate_ignoring_failure(std::shared_ptr<platform::Window> window, std::string script) {
    (void)co_await window->eval(std::move(script));
}
}  // namespace

// The name goes between single quotes unchanged, so it must contain no quote or backslash. The
// detail is JSON text used as a script literal, such as {detail:{"a":1}}.
std::string page_event_script(std::string_view name, const Json& detail) {
    return "window.dispatchEvent(new CustomEvent('" + std::string(name) + "',{detail:" + to_json_text(detail) + "}))";
}

// Without a main window the event is dropped.
void dispatch_page_event(platform::App& app, std::string_view name, const Json& detail) {
    auto main = app.get_window(main_label);
    if (!main) return;
    asio::co_spawn(app.runtime().serial(), evaluate_ignoring_failure(std::move(main), page_event_script(name, detail)),
                   asio::detached);
}

const CommandTable& command_table() {
    // Built on the first call; the language makes this initialisation happen once even with
    // several threads.
    static const CommandTable table = [] {
        CommandTable t;
        add_info_commands(t);
        add_preferences_commands(t);
        add_scan_commands(t);
        add_presence_commands(t);
        add_vr_commands(t);
        add_relay_commands(t);
        add_overlay_commands(t);
        add_notification_commands(t);
        return t;
    }();
    return table;
}

std::optional<CommandBody> find_command(std::string_view name) {
    const auto& table = command_table();
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace brivane::app
