// The shell's side of the script bridge: every call a page makes arrives
// here with the web view it came from, passes the permission layer, and is
// handed to the program's command handler as a task on the runtime.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "common/texts.h"
#include "platform/manifest.h"
#include "platform/shell.h"

namespace brivane::platform {

// The shell's error texts, from the one catalogue of texts.
namespace shell_errors {
inline constexpr std::string_view refused = texts::command_refused;
inline constexpr std::string_view origin_unavailable = texts::origin_unavailable;
inline constexpr std::string_view no_window = texts::no_window;
inline constexpr std::string_view internal = texts::internal_error;
inline std::string not_found(std::string_view command) { return texts::command_not_found(command); }
inline std::string bad_arguments(std::string_view command) { return texts::bad_arguments(command); }
inline std::string missing_argument(std::string_view command, std::string_view key) {
    return texts::missing_argument(command, key);
}
inline std::string wrong_argument(std::string_view command, std::string_view key) {
    return texts::wrong_argument(command, key);
}
}  // namespace shell_errors

// One command call, as the program's command code sees it.
struct Invocation {
    App& app;
    std::shared_ptr<Window> window;  // the calling window
    std::string command;
    Json args;  // always an object
    std::set<std::string> tainted;  // members that held a duplicated key
    // Committed address of the document that made the call, as judged when
    // it arrived; commands judge this, never the window's address of now.
    std::string document_url = {};
};

// A result that is already JSON text, sent as it stands: for records whose
// keys keep their own order.
struct JsonText {
    std::string text;
};

// What a command answers: a JSON value (written compactly, keys in byte
// order) or a JSON text kept as it is.
class CommandValue {
public:
    CommandValue(const Json& value) : text_(to_json_text(value)) {}
    CommandValue(JsonText text) : text_(std::move(text.text)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

using CommandResult = Result<CommandValue>;
using CommandBody = std::function<Task<CommandResult>(Invocation&)>;
// Gives the body of a command, or nothing when the program does not serve it.
using CommandLookup = std::function<std::optional<CommandBody>(std::string_view name)>;

// Reads one argument by key; a missing key or a value of the wrong type is
// the shell's standard argument error, naming the command and the key.
template <class T>
Result<T> arg(const Invocation& inv, std::string_view key);

// Who made a call, as the shell judged it on arrival: the window whose web
// view it came from (null when the web view belongs to no window), whether
// the top-level document made it, that document's committed address, and
// whether it was still the view's committed document with no main-frame
// load pending.
struct Caller {
    std::shared_ptr<Window> window;
    bool top_level = true;
    std::string document_url;
    bool current = true;
};

// Settles one page call: ok with a JSON text, or failed with an error text.
using Reply = std::function<void(bool ok, std::string text)>;

// The shell's own permissions for listening to shell events; the manifest
// lists them in its catalogue of the shell's permissions.
inline constexpr std::string_view listen_permission = "allow-shell-listen";
inline constexpr std::string_view unlisten_permission = "allow-shell-unlisten";

class Bridge {
public:
    Bridge(App& app, const Manifest& manifest, CommandLookup lookup)
        : app_(app), manifest_(manifest), lookup_(std::move(lookup)) {}

    // A page's invoke(name, args). reply is called exactly once, on any thread.
    void invoke(const Caller& caller, std::string name, std::string_view args_text, Reply reply);

    // A command of the shell's own services (such as the link opener's),
    // served when `permission` is granted; the program's manifest does not
    // list these.
    void add_shell_command(std::string name, std::string permission, CommandBody body);

    // Whether the caller may listen (or stop listening) to shell events.
    Result<void> check_event_access(const Caller& caller, bool listen);

private:
    // Checks the caller's grant; never asks the window anything.
    Result<void> admit(const Caller& caller, const std::string& permission);

    App& app_;
    const Manifest& manifest_;
    CommandLookup lookup_;
    struct ShellCommand {
        std::string permission;
        CommandBody body;
    };
    std::map<std::string, ShellCommand, std::less<>> shell_commands_;
};

}  // namespace brivane::platform
