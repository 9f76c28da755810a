#include "platform/linux/proc_process_lister.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>

#include "platform/linux/fd.h"

namespace brivane::platform {
namespace {

// procfs files of one process are small; these caps keep a strange entry
// from costing more than a few pages.
constexpr std::size_t kMaxStat = 4096;
constexpr std::size_t kMaxArgv0 = kMaxStat;
constexpr std::size_t kMaxLink = 4096;

// Reads up to size bytes of a file below dir into buf.
std::optional<std::size_t> read_into(int dir, const char* name, char* buf, std::size_t size, bool procfs = false) {
    Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::size_t used = 0;
    for (int round = 0; round < 64 && used < size; ++round) {
        ssize_t n = ::read(fd.get(), buf + used, size - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += std::size_t(n);
        // procfs hands over a whole small record in one read.
        if (procfs && used < size) break;
    }
    return used;
}

std::optional<std::string> read_link(int dir, const char* name) {
    char buf[kMaxLink];
    ssize_t n = ::readlinkat(dir, name, buf, sizeof buf);
    if (n < 0 || std::size_t(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, std::size_t(n));
}

std::optional<std::uint64_t> to_u64(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// "btime <seconds>" in /proc/stat: when the system booted.
std::optional<std::uint64_t> boot_time(int root) {
    // The interrupt counters make the file long on big machines.
    constexpr std::size_t limit = std::size_t(1) << 20;
    std::unique_ptr<char[]> text(new char[limit]);
    auto size = read_into(root, "stat", text.get(), limit);
    if (!size) return std::nullopt;
    std::string_view rest(text.get(), *size);
    auto at = rest.find("\nbtime ");
    if (at == std::string_view::npos) return std::nullopt;
    rest = rest.substr(at + 7);
    return to_u64(rest.substr(0, rest.find('\n')));
}

struct StatFields {
    std::uint64_t flags = 0;  // field 9
    std::uint64_t start_ticks = 0;  // field 22: clock ticks after boot
};

// The command name in parentheses may itself hold spaces and parentheses,
// so the fields are counted from the last ')'.
std::optional<StatFields> parse_stat(std::string_view stat) {
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    StatFields out;
    for (int field = 3; field <= 22; ++field) {
        auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest = rest.substr(start);
        auto end = std::min(rest.find_first_of(" \n"), rest.size());
        if (field == 9 || field == 22) {
            auto value = to_u64(rest.substr(0, end));
            if (!value) return std::nullopt;
            (field == 9 ? out.flags : out.start_ticks) = *value;
        }
        rest = rest.substr(end);
    }
    return out;
}

bool ends_with_exe(std::string_view name) {
    if (name.size() <= 4) return false;
    std::string_view ext = name.substr(name.size() - 4);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return ext[0] == '.' && lower(ext[1]) == 'e' && lower(ext[2]) == 'x' && lower(ext[3]) == 'e';
}

std::string_view last_component(std::string_view path, std::string_view separators) {
    auto cut = path.find_last_of(separators);
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

std::string process_name(std::string_view exe_target, std::string_view argv0) {
    // A replaced or removed executable keeps its link with this mark.
    constexpr std::string_view deleted = " (deleted)";
    if (exe_target.ends_with(deleted)) exe_target.remove_suffix(deleted.size());
    std::string_view exe = last_component(exe_target, "/");
    std::string_view windows = last_component(argv0, "/\\");
    if (exe.empty()) return std::string(windows);
    if (!ends_with_exe(exe) && ends_with_exe(windows)) return std::string(windows);
    return std::string(exe);
}

ProcProcessLister::ProcProcessLister(std::string proc_root) : root_(std::move(proc_root)) {}

std::vector<ProcessEntry> ProcProcessLister::snapshot() const {
    std::vector<ProcessEntry> out;
    Fd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return out;
    auto boot = boot_time(root.get());
    long hz = ::sysconf(_SC_CLK_TCK);
    if (!boot || hz <= 0) return out;

    Fd listing(::openat(root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return out;
    std::unique_ptr<DIR, int (*)(DIR*)> listing_dir(::fdopendir(listing.get()), ::closedir);
    if (!listing_dir) return out;
    listing.release();
    DIR* dir = listing_dir.get();

    // The process table is bounded by pid_max (at most 2^22 on Linux).
    for (std::size_t seen = 0; seen < (std::size_t(1) << 22); ++seen) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) break;
        if (!all_digits(e->d_name)) continue;
        auto pid = to_u64(e->d_name);
        if (!pid) continue;
        // Short enough to stay in the string's own buffer.
        std::string path;
        auto path_for = [&](const char* leaf) {
            path.assign(e->d_name).append("/").append(leaf);
            return path.c_str();
        };
        char buf[kMaxStat];
        auto size = read_into(root.get(), path_for("stat"), buf, sizeof buf, true);
        if (!size) continue;
        auto stat = parse_stat(std::string_view(buf, *size));
        if (!stat) continue;
        // Kernel threads run no executable.
        constexpr std::uint64_t kKernelThread = 0x00200000;
        if (stat->flags & kKernelThread) continue;

        auto exe = read_link(root.get(), path_for("exe"));
        std::string argv0;
        if (!exe || !ends_with_exe(last_component(*exe, "/"))) {
            auto n = read_into(root.get(), path_for("cmdline"), buf, kMaxArgv0, true);
            if (n) argv0.assign(buf, strnlen(buf, *n));
        }
        std::string name = process_name(exe.value_or(std::string()), argv0);
        // Zombies have neither an executable nor arguments.
        if (name.empty()) continue;

        ProcessEntry entry;
        entry.pid = *pid;
        entry.name = std::move(name);
        entry.start_seconds = *boot + stat->start_ticks / std::uint64_t(hz);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace brivane::platform
