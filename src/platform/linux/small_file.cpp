#include "platform/linux/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/fd.h"

namespace brivane::platform {

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || std::size_t(st.st_size) > max_bytes)
        return std::nullopt;
    // The size can change under us: read at most one byte past the cap.
    std::string out(max_bytes + 1, '\0');
    std::size_t got = 0;
    int interruptions = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR && ++interruptions < 100) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    if (got > max_bytes) return std::nullopt;
    out.resize(got);
    return out;
}

}  // namespace brivane::platform
