// One running instance per user and identifier, handing later launches over,
// with the later launches as processes of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fixture.h"
#include "platform/win32/single_instance.h"

using brivane::fixture::win32::beside_me;
using brivane::fixture::win32::Child;
using brivane::fixture::win32::ScratchFolder;
using brivane::platform::SingleInstance;
using brivane::platform::win32::utf8;

namespace {

const auto helper = beside_me(L"win32_test_helper.exe");

// Serves launches on a thread of its own until stopped, as the event loop would.
class Server {
public:
    Server(SingleInstance& instance, SingleInstance::SecondLaunch on_launch)
        : thread_([this, &instance, on_launch = std::move(on_launch)] {
              for (int i = 0; i < 300 && !stop_; ++i)
                  if (WaitForSingleObject(instance.event(), 50) == WAIT_OBJECT_0) instance.serve_one(on_launch);
          }) {}
    ~Server() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SingleInstance, SecondLaunchHandsItsArgumentsOver) {
    auto first = SingleInstance::acquire("lol.brivane.test", {"brivane"}, "C:\\");
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(*first);

    std::promise<std::pair<std::vector<std::string>, std::string>> got;
    Server server(**first, [&](std::vector<std::string> a, std::string c) { got.set_value({std::move(a), std::move(c)}); });
    ScratchFolder dir;
    Child second(helper, L"launch lol.brivane.test --unknown \"\" \"\u00e9 x\" -", dir.path());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(10000), 0u);  // handed over
    auto handed = got.get_future();
    ASSERT_EQ(handed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [args, cwd] = handed.get();
    EXPECT_EQ(args, (std::vector<std::string>{"--unknown", "", "\xC3\xA9 x", "-"}));
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(std::u8string(cwd.begin(), cwd.end())), dir.path()));

    // Another identifier is another application.
    Child other(helper, L"launch lol.brivane.other");
    EXPECT_EQ(other.wait(10000), 1u);
}

// A launch that connects and then says nothing must not hold up the thread
// that serves launches (the window thread), nor the launches after it.
TEST(SingleInstance, ALaunchThatStallsHoldsNobodyUp) {
    auto first = SingleInstance::acquire("lol.brivane.test", {"brivane"}, "C:\\");
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(*first);
    auto name = SingleInstance::pipe_name("lol.brivane.test");
    ASSERT_TRUE(name.ok());

    brivane::platform::win32::Handle stalled(
        CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(stalled);
    ASSERT_EQ(WaitForSingleObject((*first)->event(), 5000), WAIT_OBJECT_0);
    std::atomic<int> launches{0};
    auto count = [&](std::vector<std::string>, std::string) { ++launches; };
    const auto before = std::chrono::steady_clock::now();
    (*first)->serve_one(count);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));

    {
        Server server(**first, count);
        Child second(helper, L"launch lol.brivane.test --x");
        EXPECT_EQ(second.wait(10000), 0u);
    }
    EXPECT_EQ(launches.load(), 1);
    // The silent one is let go within its bound, unheard.
    char c;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(stalled.get(), &c, 1, &n, nullptr));
    EXPECT_EQ(launches.load(), 1);
}

// An instance that was killed leaves nothing behind that stops the next.
TEST(SingleInstance, AKilledInstanceLeavesNothingBehind) {
    auto name = SingleInstance::pipe_name("lol.brivane.test");
    ASSERT_TRUE(name.ok());
    {
        Child holder(helper, L"hold lol.brivane.test");
        ASSERT_TRUE(holder.started());
        bool listening = false;
        for (int i = 0; i < 100 && !listening; ++i) {
            listening = WaitNamedPipeW(name->c_str(), 0);
            if (!listening) Sleep(50);
        }
        ASSERT_TRUE(listening);
        Child second(helper, L"launch lol.brivane.test");
        EXPECT_EQ(second.wait(10000), 0u);
    }  // killed
    auto again = SingleInstance::acquire("lol.brivane.test", {}, "C:\\");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(*again);
}

}  // namespace
