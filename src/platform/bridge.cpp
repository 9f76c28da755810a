/*
 * Carries a page's call from its name and argument text to a command body and back to one reply.
 * invoke picks the command, has admit judge the caller, parses the arguments and only then starts
 * a coroutine on the runtime. Command bodies read their arguments through the arg specialisations,
 * which share lookup for the missing and duplicated key checks. Event access goes through the same
 * admit check.
 */
#include "platform/bridge.h"

#include <cstdint>
#include <limits>

namespace brivane::platform {
namespace {

// The pointer leads into inv.args, so it holds only while the invocation lives and its arguments
// are unchanged. A key that was given twice is refused as a wrong argument, since either value
// could be the one meant.
Result<const Json*> lookup(const Invocation& inv, std::string_view key) {
    auto it = inv.args.find(key);
    if (it == inv.args.end()) return error(shell_errors::missing_argument(inv.command, key));
    if (inv.tainted.count(std::string(key))) return error(shell_errors::wrong_argument(inv.command, key));
    return &*it;
}

template <class U>
Result<U> unsigned_arg(const Invocation& inv, std::string_view key) {
    const Json* v = BRIVANE_TRY(lookup(inv, key));
    // The range is checked at 64 bits before narrowing: for uint16_t, 65535 passes and 65536 is an
    // error instead of wrapping to 0. Negative numbers and fractions fail the first test.
    if (!v->is_number_unsigned() || v->get<uint64_t>() > std::numeric_limits<U>::max())
        return error(shell_errors::wrong_argument(inv.command, key));
    return U(v->get<uint64_t>());
}

}  // namespace

template <>
Result<bool> arg<bool>(const Invocation& inv, std::string_view key) {
    const Json* v = BRIVANE_TRY(lookup(inv, key));
    if (!v->is_boolean()) return error(shell_errors::wrong_argument(inv.command, key));
    return v->get<bool>();
}

template <>
Result<std::string> arg<std::string>(const Invocation& inv, std::string_view key) {
    const Json* v = BRIVANE_TRY(lookup(inv, key));
    if (!v->is_string()) return error(shell_errors::wrong_argument(inv.command, key));
    return v->get<std::string>();
}

// Text or null. A missing key is still an error: the page must say null.
template <>
Result<std::optional<std::string>> arg<std::optional<std::string>>(const Invocation& inv, std::string_view key) {
    const Json* v = BRIVANE_TRY(lookup(inv, key));
    // Null succeeds with an empty optional, which is distinct from an error.
    if (v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return error(shell_errors::wrong_argument(inv.command, key));
    return std::optional<std::string>(v->get<std::string>());
}

template <>
Result<uint32_t> arg<uint32_t>(const Invocation& inv, std::string_view key) {
    return unsigned_arg<uint32_t>(inv, key);
}

template <>
Result<uint16_t> arg<uint16_t>(const Invocation& inv, std::string_view key) {
    return unsigned_arg<uint16_t>(inv, key);
}

// Takes JSON objects only; an array, a string or null is a wrong argument.
template <>
Result<Json> arg<Json>(const Invocation& inv, std::string_view key) {
    const Json* v = BRIVANE_TRY(lookup(inv, key));
    if (!v->is_object()) return error(shell_errors::wrong_argument(inv.command, key));
    return *v;
}

Result<void> Bridge::admit(const Caller& caller, const std::string& permission) {
    // This comes first because the grant check below dereferences the window.
    if (!caller.window) return error(std::string(shell_errors::no_window));
    // Only the top-level document speaks for its window, and only while it
    // is the window's committed document: a page on its way out must not be
    // taken for the one that replaces it.
    if (!caller.top_level || !caller.current) return error(std::string(shell_errors::refused));
    if (caller.document_url.empty()) return error(std::string(shell_errors::origin_unavailable));
    if (!is_granted(manifest_, permission, caller.window->label(), caller.document_url))
        return error(std::string(shell_errors::refused));
    return {};
}

Result<void> Bridge::check_event_access(const Caller& caller, bool listen) {
    return admit(caller, std::string(listen ? listen_permission : unlisten_permission));
}

// Adding a name again replaces the earlier command. The map has no lock and invoke reads it, so
// add commands when no call can be running.
void Bridge::add_shell_command(std::string name, std::string permission, CommandBody body) {
    shell_commands_[std::move(name)] = ShellCommand{std::move(permission), std::move(body)};
}

void Bridge::invoke(const Caller& caller, std::string name, std::string_view args_text, Reply reply) {
    std::optional<CommandBody> body;
    // Shell commands are looked up first, so one hides a program command of the same name.
    if (auto shell = shell_commands_.find(name); shell != shell_commands_.end()) {
        auto ok = admit(caller, shell->second.permission);
        if (!ok) return reply(false, ok.error());
        body = shell->second.body;
    } else {
        // A name the manifest lacks is answered as not found before any permission is judged. A
        // listed and granted name gets the same answer if the lookup has no body for it.
        if (!manifest_.has_command(name)) return reply(false, shell_errors::not_found(name));
        auto ok = admit(caller, allow_permission(name));
        if (!ok) return reply(false, ok.error());
        body = lookup_ ? lookup_(name) : std::nullopt;
        if (!body) return reply(false, shell_errors::not_found(name));
    }

    auto args = parse_json_args(args_text.empty() ? std::string_view("{}") : args_text);
    if (!args) return reply(false, shell_errors::bad_arguments(name));

    // The coroutine can outlive this call, so the invocation keeps its own copies of the window
    // pointer and the address. The name is moved only here, after the last error text that needs
    // it.
    auto inv = std::make_shared<Invocation>(Invocation{app_, caller.window, std::move(name), std::move(args->value), std::move(args->tainted), caller.document_url});
    asio::co_spawn(
        app_.runtime().executor(),
        [inv, body = std::move(*body), reply = std::move(reply)]() -> Task<void> {
            // The replies stand outside the try block: if reply itself threw inside it, the catch
            // would lead to a second reply for the same call.
            std::optional<CommandResult> r;
            try {
                r.emplace(co_await body(*inv));
            } catch (...) {
                r.reset();
            }
            if (!r) reply(false, std::string(shell_errors::internal));
            else if (r->ok()) reply(true, r->value().text());
            else reply(false, r->error());
        },
        asio::detached);
}

}  // namespace brivane::platform
