#include "log_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace brivane::fixture {

void set_local_app_data(const std::filesystem::path& value) { ::setenv("LOCALAPPDATA", value.c_str(), 1); }
void unset_local_app_data() { ::unsetenv("LOCALAPPDATA"); }

bool set_modified(const std::filesystem::path& entry, std::int64_t unix_seconds) {
    const timespec times[2] = {{time_t(unix_seconds), 0}, {time_t(unix_seconds), 0}};
    return ::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    for (int i = 0; i < 100'000; ++i) {
        dirent* e = ::readdir(d);
        if (!e) break;
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
}

UnreadableFile::UnreadableFile(const std::filesystem::path& file) : file_(file) {
    held_ = ::geteuid() != 0 && ::chmod(file.c_str(), 0) == 0;
}

UnreadableFile::~UnreadableFile() {
    if (held_) ::chmod(file_.c_str(), 0600);
}

}  // namespace brivane::fixture
