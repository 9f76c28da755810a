/*
 * Checks the /proc process lister twice over: against real children, which are copies of sleep
 * started under game names, and against a made-up /proc tree whose boot time and tick counts are
 * fixed. The first shows that names and start times agree with a live kernel, the second pins
 * exact seconds and the entries that must be left out. Both index the snapshot by process id
 * before comparing, and the live test also passes the lister on to the activity scan.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <map>

#include "platform/linux/proc_process_lister.h"
#include "presence/scan.h"
#include "temp_dir.h"

extern char** environ;

using namespace brivane;
using namespace std::string_literals;
using brivane::platform::ProcessEntry;
using brivane::platform::ProcProcessLister;

namespace {

// A child process, killed and reaped when the test ends.
class Child {
public:
    // argv is taken by value because posix_spawn wants mutable, null-terminated argument pointers;
    // they point into these strings, which live until the call returns. A failed spawn leaves pid_
    // at -1.
    Child(const std::filesystem::path& program, std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) == 0) pid_ = pid;
    }
    ~Child() {
        // Without this check a failed spawn would end in kill(-1), which signals every process the
        // user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        // SIGKILL leaves a zombie until its parent waits for it.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

std::filesystem::path copy_of_sleep(const fixture::TempDir& dir, const std::string& name) {
    auto target = dir.path() / name;
    std::filesystem::copy_file("/bin/sleep", target);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
}

// If an id occurs twice, the later entry replaces the earlier one.
std::map<std::uint64_t, ProcessEntry> by_pid(const std::vector<ProcessEntry>& entries) {
    std::map<std::uint64_t, ProcessEntry> out;
    for (const auto& e : entries) out[e.pid] = e;
    return out;
}

TEST(ProcProcessLister, FindsRealProcessesByExecutableAndWindowsName) {
    fixture::TempDir dir;
    Child native(copy_of_sleep(dir, "cs2.exe"), {"cs2.exe", "30"});
    // Wine's loader runs with the Windows program's path as argument zero.
    auto loader = copy_of_sleep(dir, "wine64-preloader");
    // Both children run the same preloader file, so only argument zero can tell them apart. The
    // two paths also cover both separators, backslash and slash.
    Child wine(loader, {"C:\\Program Files (x86)\\Steam\\steamapps\\common\\cs2\\game\\bin\\win64\\cs2.exe", "30"});
    Child proton(loader, {"Z:/home/player/Games/Roblox/RobloxPlayerBeta.exe", "30"});
    ASSERT_GT(native.pid(), 0);
    ASSERT_GT(wine.pid(), 0);
    ASSERT_GT(proton.pid(), 0);

    ProcProcessLister lister;
    auto now = std::uint64_t(std::time(nullptr));
    auto seen = by_pid(lister.snapshot());
    const std::pair<pid_t, const char*> expected[] = {
        {native.pid(), "cs2.exe"}, {wine.pid(), "cs2.exe"}, {proton.pid(), "RobloxPlayerBeta.exe"}};
    for (auto [pid, name] : expected) {
        ASSERT_TRUE(seen.count(std::uint64_t(pid))) << name;
        const auto& e = seen[std::uint64_t(pid)];
        EXPECT_EQ(e.name, name);
        // Start times are whole seconds worked out from the boot time, so two seconds of
        // difference are allowed either way.
        EXPECT_LE(e.start_seconds, now + 2);
        EXPECT_GE(e.start_seconds + 2, now);
    }
    ASSERT_TRUE(seen.count(std::uint64_t(::getpid())));
    EXPECT_EQ(seen[std::uint64_t(::getpid())].name, "presence_tests");

    // Two processes match cs2, yet the id is expected once, and roblox comes first although its
    // process was started last.
    auto scan = presence::scan_activity(lister, true, false, {"roblox", "cs2"});
    EXPECT_EQ(scan.detected, (std::vector<std::string>{"roblox", "cs2"}));
}

// A folder laid out like /proc.
class FakeProc {
public:
    FakeProc() { dir_.write("stat", "cpu  1 2 3 4\nintr 5\nbtime 1700000000\nprocesses 9\n"); }

    // stat with the given command name and start in clock ticks after boot.
    void stat(const std::string& pid, const std::string& comm, std::uint64_t ticks, std::uint64_t flags = 0x400000) {
        // The text so far ends with field 3, the state. The loop fills fields 4 to 21 with their
        // own numbers, except for the flags in field 9, so that ticks lands in field 22, the start
        // time. A reader that is off by one field would get 21 or 4096.
        std::string fields = pid + " (" + comm + ") S";
        for (int field = 4; field <= 21; ++field) fields += " " + std::to_string(field == 9 ? flags : field);
        dir_.write(pid + "/stat", fields + " " + std::to_string(ticks) + " 4096 12 18446744073709551615 0 0\n");
    }
    void exe(const std::string& pid, const std::string& target) {
        std::filesystem::create_directories(dir_.path() / pid);
        // The link may dangle: the target is only text to be read, and most of these programs need
        // not exist.
        std::filesystem::create_symlink(target, dir_.path() / pid / "exe");
    }
    void cmdline(const std::string& pid, std::string_view args) { dir_.write(pid + "/cmdline", args); }
    const fixture::TempDir& dir() const { return dir_; }

private:
    fixture::TempDir dir_;
};

TEST(ProcProcessLister, ReadsNamesAndStartsFromProc) {
    const std::uint64_t hz = std::uint64_t(::sysconf(_SC_CLK_TCK));
    FakeProc proc;
    proc.stat("100", "cs2.exe", 250 * hz);
    proc.exe("100", "/games/cs2.exe");
    // A command name with spaces and parentheses; an executable replaced on disk.
    proc.stat("101", "a) S 1 (b", 3 * hz + hz - 1);
    proc.exe("101", "/usr/lib/steamvr/bin/vrserver (deleted)");
    // Unreadable exe link: argument zero stands in.
    proc.stat("102", "Game.EXE", 0);
    // The s suffix keeps the zero bytes that separate arguments; a plain literal would be cut at
    // the first one.
    proc.cmdline("102", "C:\\Games\\Game.EXE\0-windowed\0"s);
    proc.stat("103", "cs2.exe", hz);
    proc.exe("103", "/usr/bin/wine64-preloader");
    proc.cmdline("103", "Z:\\steam\\cs2.exe\0"s);
    // The executable's own .exe name wins over argument zero.
    proc.stat("104", "Game.exe", hz);
    proc.exe("104", "/opt/game/Game.exe");
    proc.cmdline("104", "other.exe\0"s);
    proc.stat("105", "python3", hz);
    proc.exe("105", "/usr/bin/python3.11");
    // The .exe is in argument one, which must not count, so the executable's name stands.
    proc.cmdline("105", "python3\0tool.exe\0"s);
    // A kernel thread, known by its flags; a zombie: no executable, no arguments.
    proc.stat("2", "kthreadd", 0, 0x00208040);
    // The link offers a usable name, so only the flags can keep this entry out.
    proc.exe("2", "/usr/bin/true");
    proc.stat("3", "defunct", 0);
    proc.cmdline("3", "");
    // Gone or unreadable mid-scan.
    proc.exe("106", "/usr/bin/true");
    // 106 has no stat at all, 107 has no parentheses to find the name by, and 108 ends before the
    // start field. Each has a readable exe link, so the stat alone must rule it out.
    proc.dir().write("107/stat", "107 no parentheses S 1 2 3\n");
    proc.exe("107", "/usr/bin/true");
    proc.dir().write("108/stat", "108 (short) S 1 2 3\n");
    proc.exe("108", "/usr/bin/true");
    proc.dir().write("acpi/info", "x");

    auto seen = by_pid(ProcProcessLister(proc.dir().path().string()).snapshot());
    // Start is btime plus whole seconds of ticks: 250 * hz gives 1'700'000'250, and for 101 the 4
    // * hz - 1 ticks round down to 3 seconds.
    const std::map<std::uint64_t, std::pair<std::string, std::uint64_t>> expected = {
        {100, {"cs2.exe", 1'700'000'250}}, {101, {"vrserver", 1'700'000'003}},
        {102, {"Game.EXE", 1'700'000'000}}, {103, {"cs2.exe", 1'700'000'001}},
        {104, {"Game.exe", 1'700'000'001}}, {105, {"python3.11", 1'700'000'001}},
    };
    // Equal sizes prove that none of the unwanted entries slipped in; the loop alone would not
    // notice extras.
    ASSERT_EQ(seen.size(), expected.size());
    for (const auto& [pid, want] : expected) {
        SCOPED_TRACE(pid);
        ASSERT_TRUE(seen.count(pid));
        EXPECT_EQ(seen[pid].name, want.first);
        EXPECT_EQ(seen[pid].start_seconds, want.second);
    }
}

TEST(ProcProcessLister, NoBootTimeNoProcesses) {
    FakeProc proc;
    proc.stat("100", "cs2.exe", 1);
    proc.exe("100", "/games/cs2.exe");
    // Replaces the stat written by the constructor with one that lacks btime. Process 100 is
    // otherwise complete, so its absence comes from the unknown boot time.
    proc.dir().write("stat", "cpu 1 2 3\n");
    EXPECT_TRUE(ProcProcessLister(proc.dir().path().string()).snapshot().empty());
    EXPECT_TRUE(ProcProcessLister((proc.dir().path() / "missing").string()).snapshot().empty());
}

}  // namespace
