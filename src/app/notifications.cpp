// desktop_notify and desktop_notification_permission: notifications on
// behalf of the main page, shown by the shell's notification service.
#include "app/commands.h"
#include "common/texts.h"
#include "common/utf8.h"
#include "platform/notifications.h"

namespace brivane::app {
namespace {

constexpr size_t max_title_bytes = 240;
constexpr size_t max_body_bytes = 1500;

Task<CommandResult> desktop_notify(Invocation& inv) {
    auto title = platform::arg<std::string>(inv, "title");
    if (!title) co_return std::move(title).take_error();
    auto body = platform::arg<std::string>(inv, "body");
    if (!body) co_return std::move(body).take_error();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    if (!within_bytes(*title, max_title_bytes) || !within_bytes(*body, max_body_bytes))
        co_return error(std::string(texts::notification_too_long));

    platform::NotificationService* service = inv.app.notifications();
    if (!service) co_return error(std::string(texts::notification_refused));
    // The service waits for the system's answer.
    auto show = [service, &title, &body] { return service->show(*title, *body); };
    auto shown = co_await run_blocking(inv.app.runtime().blocking_pool(), std::move(show));
    if (!shown) co_return error(std::string(texts::notification_refused));
    co_return Json(nullptr);
}

Task<CommandResult> desktop_notification_permission(Invocation& inv) {
    auto request = platform::arg<bool>(inv, "request");
    if (!request) co_return std::move(request).take_error();
    if (auto ok = check_caller(inv); !ok) co_return std::move(ok).take_error();
    // Nothing is asked of the system or the user.
    co_return Json("granted");
}

}  // namespace

void add_notification_commands(CommandTable& table) {
    table.emplace("desktop_notify", desktop_notify);
    table.emplace("desktop_notification_permission", desktop_notification_permission);
}

}  // namespace brivane::app
