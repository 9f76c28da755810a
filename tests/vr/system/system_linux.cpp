/*
 * Sets, removes and reads environment variables and counts threads by name. A missing variable
 * reads as nullopt while an empty one stays an empty path. Threads come from the entries of
 * /proc/self/task, each with its name in comm.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "system.h"

namespace brivane::fixture {

void set_variable(const char* name, const std::optional<std::filesystem::path>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

std::optional<std::filesystem::path> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(value);
}

int threads_named(std::string_view name) {
    int found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The kernel ends comm with a newline and keeps at most 15 characters of a name.
        if (comm == std::string(name) + "\n") ++found;
    }
    return found;
}

}  // namespace brivane::fixture
