#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/fd.h"

namespace brivane::platform {
namespace {

constexpr size_t max_message = 64 * 1024;
constexpr int wait_ms = 3000;
// A running instance gives a later launch this long to hand its message over.
constexpr auto read_bound = std::chrono::milliseconds(1000);
// Launches read at the same time; more are turned away.
constexpr int max_readers = 4;
std::atomic<int> readers{0};

bool same_user(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    int r;
    do r = poll(&p, 1, wait_ms);
    while (r < 0 && errno == EINTR);
    return r == 1 && (p.revents & events);
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        if (!wait_for(fd, POLLOUT)) return false;
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Reads until the peer stops writing, at most max_message bytes, within the
// bound in all.
bool read_message(int fd, std::string& out) {
    const auto deadline = std::chrono::steady_clock::now() + read_bound;
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r != 1 || !(p.revents & (POLLIN | POLLHUP))) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, size_t(n));
        if (out.size() > max_message) return false;
    }
}

sockaddr_un address(const std::filesystem::path& path, bool& fits) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    fits = s.size() < sizeof addr.sun_path;
    if (fits) std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

}  // namespace

std::filesystem::path SingleInstance::folder() {
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
        struct stat st {};
        if (::stat(rt, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) return rt;
    }
    return std::filesystem::temp_directory_path() / ("brivane-" + std::to_string(getuid()));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd) {
    const auto dir = folder();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return error("cannot create " + dir.string());
    struct stat st {};
    // Someone else's folder could let them answer in our place.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        return error("unsafe runtime folder " + dir.string());

    const auto sock_path = dir / (identifier + ".instance");
    const auto lock_path = dir / (identifier + ".lock");
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return error("cannot open " + lock_path.string());
    // Two launches at once must not both become the running instance.
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return error("cannot lock " + lock_path.string());

    bool fits = false;
    sockaddr_un addr = address(sock_path, fits);
    if (!fits) return error("runtime folder path too long");

    {
        Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (s.get() < 0) return error("cannot create a socket");
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            if (!same_user(s.get())) return error("the instance socket belongs to another user");
            std::string msg = cwd;
            msg.push_back('\0');
            for (const auto& a : args) {
                msg += a;
                msg.push_back('\0');
            }
            if (write_all(s.get(), msg)) {
                ::shutdown(s.get(), SHUT_WR);
                char ack;
                if (wait_for(s.get(), POLLIN)) (void)::recv(s.get(), &ack, 1, 0);
            }
            return std::unique_ptr<SingleInstance>();
        }
    }

    // Nobody answers: whatever socket file is left is stale.
    ::unlink(sock_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return error("cannot create a socket");
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 8) != 0)
        return error("cannot listen on " + sock_path.string());
    return std::unique_ptr<SingleInstance>(new SingleInstance(listener.release(), sock_path));
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

void SingleInstance::serve_one(SecondLaunch on_launch) {
    Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0 || !same_user(conn.get())) return;
    if (readers.fetch_add(1) >= max_readers) {
        readers.fetch_sub(1);
        return;
    }
    std::thread([fd = conn.release(), on_launch = std::move(on_launch)] {
        Fd owned(fd);
        std::string msg;
        if (read_message(owned.get(), msg)) {
            std::vector<std::string> parts;
            size_t start = 0;
            for (size_t i = 0; i < msg.size(); ++i)
                if (msg[i] == '\0') {
                    parts.emplace_back(msg.substr(start, i - start));
                    start = i + 1;
                }
            if (!parts.empty()) {
                std::string cwd = std::move(parts.front());
                parts.erase(parts.begin());
                on_launch(std::move(parts), std::move(cwd));
                (void)write_all(owned.get(), "k");
            }
        }
        readers.fetch_sub(1);
    }).detach();
}

}  // namespace brivane::platform
