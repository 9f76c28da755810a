// One running instance per user and identifier, handing later launches over.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/linux/single_instance.h"

using brivane::platform::SingleInstance;

namespace {

struct RuntimeFolder : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/brivane-si-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(dir);
    }
};

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

}  // namespace

TEST_F(RuntimeFolder, SecondLaunchHandsItsArgumentsOver) {
    auto first = SingleInstance::acquire("lol.brivane.test", {"brivane"}, "/");
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(*first);

    std::promise<std::pair<std::vector<std::string>, std::string>> got;
    std::thread server([&] {
        if (readable((*first)->fd(), 5000))
            (*first)->serve_one([&](std::vector<std::string> a, std::string c) {
                got.set_value({std::move(a), std::move(c)});
            });
    });
    const std::vector<std::string> args = {"brivane", "--unknown", "", "é x", "-"};
    auto second = SingleInstance::acquire("lol.brivane.test", args, "/some where");
    server.join();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second);  // handed over
    auto handed = got.get_future();
    ASSERT_EQ(handed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [got_args, got_cwd] = handed.get();
    EXPECT_EQ(got_args, args);
    EXPECT_EQ(got_cwd, "/some where");

    // Another identifier is another application.
    auto other = SingleInstance::acquire("lol.brivane.other", {}, "/");
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(*other);
}

// A launch that connects and then says nothing must not hold up the thread
// that serves launches (the window thread), nor the launches after it.
TEST_F(RuntimeFolder, ALaunchThatStallsHoldsNobodyUp) {
    auto first = SingleInstance::acquire("lol.brivane.test", {"brivane"}, "/");
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(*first);

    int stalled = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / "lol.brivane.test.instance").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(readable((*first)->fd(), 5000));
    std::atomic<int> launches{0};
    auto count = [&](std::vector<std::string>, std::string) { ++launches; };
    (*first)->serve_one(count);
    // Back already, while the stalled launch is still being waited for
    // elsewhere: served here, it would have been given up on first.
    EXPECT_FALSE(readable(stalled, 0));

    std::thread server([&] {
        if (readable((*first)->fd(), 5000)) (*first)->serve_one(count);
    });
    auto second = SingleInstance::acquire("lol.brivane.test", {"brivane", "--x"}, "/");
    server.join();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_EQ(launches.load(), 1);
    // The silent one is let go within its bound, unheard.
    EXPECT_TRUE(readable(stalled, 5000));
    char c;
    EXPECT_EQ(recv(stalled, &c, 1, 0), 0);
    close(stalled);
    EXPECT_EQ(launches.load(), 1);
}

TEST_F(RuntimeFolder, AStaleSocketIsTakenOver) {
    // A process that died left its socket file behind: nobody listens on it.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / "lol.brivane.test.instance").string();
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(s);
    auto again = SingleInstance::acquire("lol.brivane.test", {}, "/");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(*again);
}

TEST_F(RuntimeFolder, RefusesAFolderOthersCanWrite) {
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir.c_str(), 1);
    // The fallback folder must be private: one made open by someone else is refused.
    auto fallback = dir / ("brivane-" + std::to_string(getuid()));
    std::filesystem::create_directory(fallback);
    std::filesystem::permissions(fallback, std::filesystem::perms::all);
    auto r = SingleInstance::acquire("lol.brivane.test", {}, "/");
    EXPECT_FALSE(r.ok());
    unsetenv("TMPDIR");
}
