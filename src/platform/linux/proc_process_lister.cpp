#include "platform/linux/proc_process_lister.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>

namespace brivane::platform {
namespace {

// procfs files of one process are small; these caps keep a strange entry
// from costing more than a few pages.
constexpr std::size_t kMaxStat = 4096;
constexpr std::size_t kMaxArgv0 = 4096;
constexpr std::size_t kMaxLink = 4096;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Reads up to limit bytes of a file below dir.
std::optional<std::string> read_small(int dir, const char* name, std::size_t limit) {
    Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::string out(limit, '\0');
    std::size_t used = 0;
    for (int round = 0; round < 64 && used < limit; ++round) {
        ssize_t n = ::read(fd.get(), out.data() + used, limit - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += std::size_t(n);
    }
    out.resize(used);
    return out;
}

std::optional<std::string> read_link(int dir, const char* name) {
    std::string buf(kMaxLink, '\0');
    ssize_t n = ::readlinkat(dir, name, buf.data(), buf.size());
    if (n < 0 || std::size_t(n) >= buf.size()) return std::nullopt;
    buf.resize(std::size_t(n));
    return buf;
}

std::optional<std::uint64_t> to_u64(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// "btime <seconds>" in /proc/stat: when the system booted.
std::optional<std::uint64_t> boot_time(int root) {
    auto text = read_small(root, "stat", 1 << 20);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (line.starts_with("btime ")) return to_u64(line.substr(6));
    }
    return std::nullopt;
}

// Field 22 of /proc/<pid>/stat: the start in clock ticks after boot. The
// command name in parentheses may itself hold spaces and parentheses, so the
// fields are counted from the last ')'.
std::optional<std::uint64_t> start_ticks(std::string_view stat) {
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    int field = 2;
    while (!rest.empty() && field < 22) {
        auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest = rest.substr(start);
        auto end = rest.find_first_of(" \n");
        ++field;
        if (field == 22) return to_u64(rest.substr(0, end));
        if (end == std::string_view::npos) return std::nullopt;
        rest = rest.substr(end);
    }
    return std::nullopt;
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
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return out;
    listing.release();

    // The process table is bounded by pid_max (at most 2^22 on Linux).
    for (std::size_t seen = 0; seen < (std::size_t(1) << 22); ++seen) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) break;
        if (!all_digits(e->d_name)) continue;
        auto pid = to_u64(e->d_name);
        if (!pid) continue;
        // Everything below is read through the process's own folder, so a
        // pid reused meanwhile fails the reads instead of mixing two processes.
        Fd proc(::openat(root.get(), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!proc) continue;
        auto stat = read_small(proc.get(), "stat", kMaxStat);
        if (!stat) continue;
        auto ticks = start_ticks(*stat);
        if (!ticks) continue;

        auto exe = read_link(proc.get(), "exe");
        std::string argv0;
        if (!exe || !ends_with_exe(last_component(*exe, "/"))) {
            auto cmdline = read_small(proc.get(), "cmdline", kMaxArgv0);
            if (cmdline) argv0 = cmdline->substr(0, cmdline->find('\0'));
        }
        std::string name = process_name(exe.value_or(std::string()), argv0);
        // Kernel threads and zombies have neither an executable nor arguments.
        if (name.empty()) continue;

        ProcessEntry entry;
        entry.pid = *pid;
        entry.name = std::move(name);
        entry.start_seconds = *boot + *ticks / std::uint64_t(hz);
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    return out;
}

}  // namespace brivane::platform
