// No runtime worker ever waits on the main thread: window work hops there and
// back, so a stalled main thread holds up only the calls that need it.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/state.h"
#include "brivane/build_settings.h"
#include "platform/testing/memory_shell.h"

using namespace brivane;
using platform::testing::MemoryApp;

namespace {

// desktop_overlay stands for a command that needs its window.
std::optional<platform::CommandBody> with_window_command(std::string_view name) {
    if (name == "desktop_overlay")
        return platform::CommandBody([](platform::Invocation& inv) -> Task<platform::CommandResult> {
            if (auto ok = app::check_caller(inv); !ok) co_return std::move(ok).take_error();
            auto shown = co_await inv.window->show();
            if (!shown) co_return std::move(shown).take_error();
            co_return Json(nullptr);
        });
    return app::find_command(name);
}

}  // namespace

TEST(WindowThread, AHeldWindowThreadDelaysOnlyTheCallsThatNeedIt) {
    MemoryApp app(app::app_manifest(), with_window_command);
    app.manage(std::make_shared<app::NativeState>(app::Preferences{}));
    auto main = app.add_window("main", "https://" + std::string(settings::service_host) + "/");

    app.hold_main_thread(std::chrono::milliseconds(2000));
    // More window calls than the runtime has workers: were any worker to
    // wait for the main thread, the runtime would be stuck.
    std::vector<std::future<MemoryApp::Answer>> waiting;
    for (int i = 0; i < 6; ++i) waiting.push_back(app.start_invoke("main", "desktop_overlay", R"({"enabled":true})"));

    auto info = app.invoke("main", "desktop_info");
    EXPECT_TRUE(info.ok) << info.text;
    for (auto& w : waiting) EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Once the main thread is free they all complete, and the work ran there.
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto a = w.get();
        EXPECT_TRUE(a.ok) << a.text;
    }
    EXPECT_EQ(main->counts().shown, 6);
    EXPECT_EQ(main->last_thread(), app.main_thread_id());
}
