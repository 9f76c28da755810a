// Where the VR client library is found: the OpenVR paths file read on its
// own, and the panel started by a fresh process each time (a process keeps
// the library it found), with a scratch configuration folder and the
// stand-in runtime beside the executable, in a runtime folder, or nowhere.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "common/json.h"
#include "common/texts.h"
#include "temp_dir.h"
#include "vr/runtime_search.h"
#include "worker_fixture.h"

extern char** environ;

using namespace brivane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The runtime list keeps the order given, which the tests of candidate order and of the second
// runtime folder rely on.
std::string paths_file_naming(const std::vector<fs::path>& folders) {
    Json runtime = Json::array();
    for (const auto& f : folders) runtime.push_back(f.string());
    return to_json_text(Json{{"config", Json::array()}, {"jsonid", "vrpathreg"}, {"runtime", runtime}, {"version", 1}});
}

}  // namespace

TEST(PathsFile, OnlyAReadableSmallObjectNamesRuntimeFolders) {
    fixture::TempDir dir;
    // Trailing spaces are valid JSON, so the padded cases differ only in size. This text is 28
    // bytes, so adding the limit less 28 spaces lands exactly on the limit.
    const std::string padded = R"({"runtime":["/opt/steamvr"]})";
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nothing: no file at all
        std::vector<fs::path> folders;
    } cases[] = {
        {"missing", std::nullopt, {}},
        {"empty", "", {}},
        {"malformed", R"({"runtime":["/opt/steamvr"])", {}},
        {"not an object", R"(["/opt/steamvr"])", {}},
        {"no runtime", R"({"config":["/opt/steamvr"]})", {}},
        {"runtime not a list", R"({"runtime":"/opt/steamvr"})", {}},
        {"a key twice", R"({"runtime":["/a"],"runtime":["/b"]})", {}},
        {"unusable entries", R"({"runtime":[7,null,"","relative/steamvr",{"p":"/x"},"/with\u0000nul"]})", {}},
        {"two folders, the usable ones in order", R"({"runtime":["/first",3,"/second/"],"version":1})",
         {"/first", "/second/"}},
        {"at the limit", padded + std::string(vr::paths_file_limit - padded.size(), ' '), {"/opt/steamvr"}},
        {"one byte over", padded + std::string(vr::paths_file_limit + 1 - padded.size(), ' '), {}},
        {"1 MB", padded + std::string(1 << 20, ' '), {}},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.path() / "openvrpaths.vrpath";
        // The cases share one file name, so a case without content must not find the file of the
        // case before it.
        fs::remove(file);
        if (c.content) dir.write("openvrpaths.vrpath", *c.content);
        EXPECT_EQ(vr::runtime_folders(file), c.folders) << c.what;
    }
    // A folder, a FIFO (which would block a reader) and no name at all.
    EXPECT_TRUE(vr::runtime_folders(dir.path()).empty());
    const fs::path fifo = dir.path() / "fifo.vrpath";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(vr::runtime_folders(fifo).empty());
    EXPECT_TRUE(vr::runtime_folders({}).empty());
}

TEST(PathsFile, CandidatesBesideTheExecutableThenTheLoaderThenEachRuntimeFolder) {
    fixture::TempDir dir;
    const auto file = dir.write("openvrpaths.vrpath", paths_file_naming({"/opt/a", "/opt/b"}));
    // The relative in_runtime goes between a runtime folder and the file name: /opt/a, bin/os and
    // libx.so give /opt/a/bin/os/libx.so. The bare libx.so has no slash, which leaves the search
    // to the dynamic loader.
    const vr::LibraryPlaces places{.file_name = "libx.so", .beside = "/app", .paths_file = file, .in_runtime = "bin/os"};
    EXPECT_EQ(vr::library_candidates(places),
              (std::vector<std::string>{"/app/libx.so", "libx.so", "/opt/a/bin/os/libx.so", "/opt/b/bin/os/libx.so"}));
    EXPECT_EQ(vr::library_candidates({.file_name = "libx.so"}), (std::vector<std::string>{"libx.so"}));
}

namespace {

// The defaults are also the result when the probe could not be started or had to be killed. The
// two strings are the first and second lines it printed.
struct Outcome {
    int status = -1;  // the exit status; -1 when it did not end by itself
    std::string answer;
    std::string library;
};

// Runs the probe with the environment of this process, less the variables
// that could lead it to a library or a paths file, plus `extra`.
Outcome run_probe(const fs::path& probe, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        // Dropped here and not merely added again later, since two entries of one name would leave
        // it to the lookup which one counts.
        if (v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("HOME=") || v.starts_with("LD_LIBRARY_PATH=")) continue;
        env.emplace_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must be complete by now and stay
    // unchanged until the spawn. Growing it could move the strings and leave the pointers
    // dangling.
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = probe.string();
    char* argv[] = {path.data(), nullptr};

    Outcome out;
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the probe, except for the copy that adddup2 puts
    // on its standard output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return out;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    pid_t pid = -1;
    // The parent closes its own write end right after this. While that stayed open, read would
    // never report the end of the output and the loop below would run to its deadline.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return out;
    }
    // One deadline covers both reading the output and waiting for the exit, so a hung probe costs
    // about 30 seconds in all.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{pipe_fds[0], POLLIN, 0};
        // Zero is a timeout and a negative result an error. Both end the reading but keep the text
        // that has arrived.
        if (::poll(&p, 1, int(left)) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    pid_t ended = 0;
    // With WNOHANG a zero means the probe still runs. The end of its output may come shortly
    // before its exit, hence the polling. waitpid comes first in the condition, so it is asked at
    // least once even when the deadline has passed.
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        ::usleep(10000);
    // The second waitpid reaps the killed process, so that no zombie stays behind. The text read
    // so far is discarded.
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return out;
    }
    // A probe ended by a signal has no exit status and keeps the -1.
    if (WIFEXITED(status)) out.status = WEXITSTATUS(status);
    const auto newline = text.find('\n');
    out.answer = text.substr(0, newline);
    // For "started\nnone\n" the first newline is at 7 and the second at 12, so 12 - 7 - 1 = 4
    // characters are taken from position 8. Without a second newline the count is huge and substr
    // stops at the end of the text.
    if (newline != std::string::npos) out.library = text.substr(newline + 1, text.find('\n', newline + 1) - newline - 1);
    return out;
}

}  // namespace

TEST(ClientLibrary, FoundBesideTheExecutableOrThroughThePathsFileAndOtherwiseUnavailable) {
    (void)fixture::system_root();  // the panel font, for the probes too
    enum Where { beside, runtime, none };
    struct Case {
        const char* what;
        std::optional<std::string> paths_file;  // nothing: none written
        bool library_beside;
        bool through_home;  // the default folder under HOME instead of XDG_CONFIG_HOME
        Where found;
    };
    fixture::TempDir dir;
    const fs::path steamvr = dir.path() / "Steam/steamapps/common/SteamVR";
    const fs::path in_runtime = steamvr / "bin/linux64/libopenvr_api.so";
    fs::create_directories(in_runtime.parent_path());
    fs::copy_file(BRIVANE_STANDIN_LIBRARY, in_runtime);
    // This folder exists but holds no library, so the search has to go on to the next entry of the
    // list.
    fs::create_directories(dir.path() / "no-runtime-here");
    const std::string names_steamvr = paths_file_naming({steamvr});
    const Case cases[] = {
        {"through the paths file", names_steamvr, false, false, runtime},
        {"beside the executable first", names_steamvr, true, false, beside},
        {"the second runtime folder", paths_file_naming({dir.path() / "no-runtime-here", steamvr}), false, false,
         runtime},
        {"the default configuration folder", names_steamvr, false, true, runtime},
        {"no paths file", std::nullopt, false, false, none},
        {"an empty paths file", "", false, false, none},
        {"a 1 MB paths file", names_steamvr + std::string(1 << 20, ' '), false, false, none},
        {"a malformed paths file", names_steamvr.substr(0, names_steamvr.size() - 1), false, false, none},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so that a library or paths file of one case cannot be
        // found by the next.
        fixture::TempDir run;
        const fs::path probe = run.path() / "app/vr_library_probe";
        fs::create_directories(probe.parent_path());
        fs::copy_file(BRIVANE_LIBRARY_PROBE, probe);
        fs::permissions(probe, fs::perms::owner_all);
        const fs::path beside_file = probe.parent_path() / "libopenvr_api.so";
        if (c.library_beside) fs::copy_file(BRIVANE_STANDIN_LIBRARY, beside_file);
        const fs::path config = c.through_home ? run.path() / "home/.config" : run.path() / "config";
        // The name is made relative to the scratch folder, giving config or home/.config before
        // the openvr part.
        if (c.paths_file) run.write(fs::relative(config, run.path()) / "openvr/openvrpaths.vrpath", *c.paths_file);
        // HOME is always set. Where XDG_CONFIG_HOME is set too, nothing is written under this
        // HOME, so looking in the wrong one of the two finds no paths file.
        std::vector<std::string> env = {"HOME=" + (run.path() / "home").string()};
        if (!c.through_home) env.push_back("XDG_CONFIG_HOME=" + config.string());

        const Outcome out = run_probe(probe, env);
        // Zero is expected even where no library is found: the probe's status tells only whether
        // turning the panel off succeeded.
        EXPECT_EQ(out.status, 0) << c.what;
        if (c.found == none) {
            EXPECT_EQ(out.answer, texts::vr_unavailable) << c.what;
            EXPECT_EQ(out.library, "none") << c.what;
        } else {
            EXPECT_EQ(out.answer, "started") << c.what;
            // The probe reads the path from its memory map, where symbolic links are already
            // resolved, so the expected path is resolved as well.
            EXPECT_EQ(out.library, fs::canonical(c.found == beside ? beside_file : in_runtime).string()) << c.what;
        }
    }
}
