// What the VR tests ask of the system they run on: this process's
// environment as the code under test reads it, and its threads' names.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brivane::fixture {

// Sets a variable, or removes it with nothing.
void set_variable(const char* name, const std::optional<std::filesystem::path>& value);
std::optional<std::filesystem::path> variable(const char* name);

// Sets a variable for the life of this object, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::filesystem::path>& value)
        : name_(name), old_(variable(name)) {
        set_variable(name, value);
    }
    ~ScopedVariable() { set_variable(name_, old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::filesystem::path> old_;
};

// How many threads of this process carry the name.
int threads_named(std::string_view name);

}  // namespace brivane::fixture
