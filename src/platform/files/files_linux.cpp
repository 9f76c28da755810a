// The file service on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/files.h"
#include "platform/linux/fd.h"

namespace brivane::platform {
namespace {

// Retries calls that a signal interrupts; a run of interruptions this long
// means something else is wrong.
constexpr int max_interruptions = 1000;

// write may take only part of the bytes: if 4 of 10 are taken, the next round offers the other 6.
// The counter covers interruptions in a row and starts again after progress, so a long write is
// not failed for many scattered signals.
Result<void> write_all(int fd, std::string_view bytes) {
    int interruptions = 0;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR && ++interruptions < max_interruptions) continue;
            return error("write failed");
        }
        interruptions = 0;
        bytes.remove_prefix(size_t(n));
    }
    return {};
}

Result<void> sync_fd(int fd) {
    for (int i = 0; i < max_interruptions; ++i) {
        if (::fsync(fd) == 0) return {};
        // Only an interruption is worth another try; any other error ends the loop and is
        // reported.
        if (errno != EINTR) break;
    }
    return error("fsync failed");
}

// What a save killed half-way left behind. Saves of one file are
// serialised by their callers, so no other save is using one.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::string& prefix) {
    // Cleaning up is best effort: a folder that cannot be read or a file that cannot be removed
    // does not stop the save.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // Six is the length of the suffix mkstemp fills in. For "a.json" the prefix is ".a.json."
        // with 8 characters, so a 14-character name starting with it goes, while ".a.json.lock"
        // with 12 stays.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st {};
    // The check is made on the open descriptor, so it describes the very file that is read even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || std::size_t(st.st_size) > max_bytes)
        return std::nullopt;
    // The size can change under us: read at most one byte past the cap.
    std::string out(max_bytes + 1, '\0');
    std::size_t got = 0;
    int interruptions = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            // This count covers the whole read and is not reset by progress; the hundredth
            // interruption gives up.
            if (errno == EINTR && ++interruptions < 100) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    // The spare byte reveals growth: with a cap of 4 the buffer holds 5, and filling all 5 means
    // the file is now too long.
    if (got > max_bytes) return std::nullopt;
    out.resize(got);
    return out;
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    const auto folder = path.parent_path();
    const std::string temp_prefix = "." + path.filename().string() + ".";
    remove_stale_temporaries(folder, temp_prefix);
    // The temporary lies in the same folder because rename is atomic only within one filesystem.
    std::string temp = (folder / (temp_prefix + "XXXXXX")).string();
    // mkstemp writes the real name into temp. It creates the file readable and writable by its
    // owner only, and the replaced file ends up with those permissions.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return error("cannot create file");
    auto written = write_all(fd, bytes);
    // The content must reach the disk before the rename, or a crash could leave the new name on
    // incomplete data.
    if (written) written = sync_fd(fd);
    // The descriptor is closed whatever happened before, and an earlier error is kept over a close
    // error.
    if (::close(fd) != 0 && written) written = error("close failed");
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = error("rename failed");
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // Makes the rename itself durable. The new file is in place whatever this
    // says, so a failure here must not turn into a failed save.
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)sync_fd(dir.get());
    return {};
}

struct Folder::Impl {
    DIR* dir = nullptr;
    ~Impl() {
        if (dir) ::closedir(dir);
    }
};

// These members are defined here because unique_ptr needs the complete Impl to destroy it. A
// moved-from Folder has no Impl and must not be listed or read.
Folder::Folder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->dir = ::opendir(path.c_str());
    if (!impl->dir) return std::nullopt;
    return Folder(std::move(impl));
}

// The read position belongs to the open folder and is rewound on each call, so calls can be
// repeated but must not overlap on one Folder. A read error ends the list just as the last entry
// does.
std::vector<FolderEntry> Folder::list(std::size_t max_entries) const {
    std::vector<FolderEntry> out;
    ::rewinddir(impl_->dir);
    while (out.size() < max_entries) {
        errno = 0;
        dirent* e = ::readdir(impl_->dir);
        if (!e) break;
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry{std::string(name)};
        struct stat st {};
        // An entry that vanished since readdir is still listed, as not regular and with time 0.
        if (::fstatat(::dirfd(impl_->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.regular = S_ISREG(st.st_mode);
            // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
            entry.modified = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<std::string> Folder::read_tail(const std::string& name, std::size_t window,
                                             std::size_t max_read) const {
    // Not following links and not waiting on a FIFO: the entry may have been
    // replaced since it was listed.
    const Fd f(::openat(::dirfd(impl_->dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!f) return std::nullopt;
    struct stat st {};
    if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    const auto length = static_cast<std::size_t>(st.st_size);
    window = std::min(length, window);
    // A file of 10000 bytes with a window of 4000 is read from offset 6000. If max_read is only
    // 1000, the result is bytes 6000 to 6999, the start of the window and not the end of the file.
    const off_t offset = static_cast<off_t>(length - window);
    // The extra 4096 bytes leave room for text appended meanwhile; the buffer then doubles as
    // needed, up to max_read.
    std::string out(std::min(window + 4096, max_read), '\0');
    std::size_t used = 0;
    // Each successful read brings at least one byte, so the round limit mainly bounds repeated
    // interruptions. On reaching it, what was read so far is returned.
    for (std::size_t round = 0; round < 4 * max_read && used < max_read; ++round) {
        if (used == out.size()) out.resize(std::min(out.size() * 2, max_read));
        ssize_t n = ::pread(f.get(), out.data() + used, out.size() - used, offset + static_cast<off_t>(used));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return out;
}

}  // namespace brivane::platform
