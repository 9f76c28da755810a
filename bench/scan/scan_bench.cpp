// What a presence cycle costs: one scan of the real process table beside
// `ps -eo comm,lstart`, and the game log read on a huge log beside a small
// one and beside `tail -c 1048576 FILE | grep -P` with the join pattern.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/proc_process_lister.h"
#include "presence/catalogue.h"
#include "presence/game_log.h"
#include "presence/scan.h"

// Builds two game logs in a temporary directory, then passes pairs of callables to compare, which
// times both sides and records the ratio of their medians. The callables that read a log set
// LOCALAPPDATA just before the read, so one process can aim the same reader at either file.
// External programs run through run_pipeline, so their start and the wait for their end are part
// of the measured time. The ratios are printed together at the end, once the temporary directory
// has been cleared.
extern char** environ;

namespace fs = std::filesystem;
using namespace brivane;
using Clock = std::chrono::steady_clock;

namespace {

// Odd, so that the sorted times have one middle value.
constexpr int kRounds = 21;
constexpr std::size_t kMiB = 1 << 20;
constexpr const char* kJoinPattern = R"(! Joining game '([0-9a-f-]{36})' place (\d{1,15}))";

double elapsed_ms(const std::function<void()>& work) {
    auto t0 = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes a copy, because sorting reorders it. Needs at least one value; 21 rounds give index 10,
// the true middle, while an even count would give the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a pipeline of programs, the first reading nothing and the last
// writing to /dev/null, as a shell would; waits for all of them.
bool run_pipeline(const std::vector<std::vector<std::string>>& commands) {
    // Open for both reading and writing, since the one descriptor serves as the first program's
    // input and the last one's output.
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return false;
    std::vector<pid_t> pids;
    int in_fd = null_fd;
    bool ok = true;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        int pipe_fds[2] = {-1, -1};
        bool last = i + 1 == commands.size();
        // Close-on-exec leaves each program just the ends duplicated onto 0 and 1. Otherwise a
        // writer would also hold the read end of its own pipe and never get a broken pipe when the
        // reader quits.
        if (!last && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            ok = false;
            break;
        }
        int out_fd = last ? null_fd : pipe_fds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        std::vector<char*> argv;
        // posix_spawnp wants non-const pointers; they point into commands, which outlives the
        // call, and the list must end in a null pointer.
        for (const auto& a : commands[i]) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
        else ok = false;
        posix_spawn_file_actions_destroy(&actions);
        if (in_fd != null_fd) ::close(in_fd);
        // The parent has to drop its write end here, or the next program would never see end of
        // input and the waits below would block.
        if (!last) {
            ::close(pipe_fds[1]);
            in_fd = pipe_fds[0];
        }
    }
    if (in_fd != null_fd) ::close(in_fd);
    for (pid_t pid : pids) {
        int status = 0;
        // Just a failed wait counts; the exit status is not examined, so a grep that matches
        // nothing still leaves the result true.
        if (::waitpid(pid, &status, 0) < 0) ok = false;
    }
    ::close(null_fd);
    return ok;
}

// Lines like the game's, with a join, an account line and a disconnect
// among them; the file ends in a session.
void write_log(const fs::path& file, std::size_t bytes) {
    fs::create_directories(file.parent_path());
    std::string block;
    // One pass adds at most two lines, well under 512 bytes, so the block ends just below 1 MiB
    // and a stretch of 1 MiB spans a whole cycle of it.
    for (int i = 0; block.size() < kMiB - 512; ++i) {
        block += "2025-01-01T10:00:00.";
        // Stays within 100 to 999, so the milliseconds are three digits wide: i = 1000 gives 200.
        block += std::to_string(100 + i % 900);
        block += "Z,12.5,1a2b,6 [FLog::Network] Replicator packet received, size ";
        block += std::to_string(i * 37 % 4096);
        block += " bytes, queue 3\n";
        // The remainders 7, 11 and 13 fix the order: a disconnect, a join four lines later, then
        // the account line. Nearly every point in the log thus lies inside a session.
        if (i % 2000 == 7) block += "2025-01-01T10:00:01.000Z,12.5,1a2b,6 [FLog::Output] Disconnection Notification\n";
        if (i % 2000 == 11)
            block += "2025-01-01T10:00:02.000Z,12.5,1a2b,6 [FLog::Output] ! Joining game "
                     "'1b4e28ba-2fa1-11d2-883f-0016d3cca427' place 920587237 at 10.0.0.1\n";
        if (i % 2000 == 13) block += R"(2025-01-01T10:00:02.500Z,12.5,1a2b,6 [FLog::Output] {"userId":123456789})" "\n";
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < bytes; written += block.size()) {
        // Cuts the last copy so that the file has exactly the size asked for, which can leave its
        // final line incomplete.
        std::size_t n = std::min(block.size(), bytes - written);
        out.write(block.data(), std::streamsize(n));
    }
}

// The texts are held as plain pointers, so they must outlive the struct; main passes string
// literals.
struct Comparison {
    const char* what;
    const char* ours_label;
    const char* anchor_label;
    std::function<void()> ours;
    std::function<void()> anchor;
};

void compare(const Comparison& c, std::vector<std::pair<std::string, double>>& ratios) {
    c.ours();  // warm both sides once
    c.anchor();
    std::vector<double> ours, anchor;
    // Both sides run in every round, so a slow drift in machine load falls on the two alike.
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(elapsed_ms(c.ours));
        anchor.push_back(elapsed_ms(c.anchor));
    }
    double a = median(ours), b = median(anchor);
    std::printf("%-44s median %9.3f ms over %d rounds\n", c.ours_label, a, kRounds);
    std::printf("%-44s median %9.3f ms over %d rounds\n", c.anchor_label, b, kRounds);
    // Below 1 means our side is faster: 2 ms against 8 ms gives 0.250.
    ratios.emplace_back(c.what, a / b);
}

}  // namespace

int main() {
    // Must be a writable array, because mkdtemp replaces the X characters in place with the name
    // it created.
    char pattern[] = "/tmp/brivane-scan-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const fs::path small_root = work / "small", big_root = work / "big";
    write_log(small_root / "Roblox" / "logs" / "game.log", kMiB);
    write_log(big_root / "Roblox" / "logs" / "game.log", 200 * kMiB);
    const std::string big_file = (big_root / "Roblox" / "logs" / "game.log").string();

    platform::ProcProcessLister lister;
    presence::AllowSet all;
    for (const auto& e : presence::read_catalogue(presence::catalogue_text())) all.insert(e.id);
    std::size_t processes = lister.snapshot().size();

    auto read_log_in = [](const fs::path& root) {
        // Captures root by value, as the parameter is gone by the time the callable runs. A result
        // outside a game is reported on stderr but does not stop the timing.
        return [root] {
            ::setenv("LOCALAPPDATA", root.c_str(), 1);
            auto info = presence::read_game_log();
            if (!info || !(*info)["inGame"].get<bool>()) std::fprintf(stderr, "unexpected log result\n");
        };
    };

    std::printf("processes: %zu, logs: 1 MiB and 200 MiB\n", processes);
    std::vector<std::pair<std::string, double>> ratios;
    const Comparison comparisons[] = {
        {"scan_activity vs ps -eo comm,lstart", "scan_activity (all ids, VR on)", "ps -eo comm,lstart",
         [&] { (void)presence::scan_activity(lister, true, true, all); },
         [] { run_pipeline({{"ps", "-eo", "comm,lstart"}}); }},
        {"read_game_log 200 MiB vs 1 MiB", "read_game_log, 200 MiB log", "read_game_log, 1 MiB log",
         read_log_in(big_root), read_log_in(small_root)},
        {"read_game_log 200 MiB vs tail | grep -P", "read_game_log, 200 MiB log",
         "tail -c 1048576 | grep -P, 200 MiB log", read_log_in(big_root),
         [&] { run_pipeline({{"tail", "-c", "1048576", big_file}, {"grep", "-P", kJoinPattern}}); }},
    };
    for (const auto& c : comparisons) compare(c, ratios);

    // With an error code, a failed clean-up does not throw and the ratios are still printed.
    std::error_code ec;
    fs::remove_all(work, ec);
    for (const auto& [what, ratio] : ratios) std::printf("ratio %s: %.3f\n", what.c_str(), ratio);
    return 0;
}
