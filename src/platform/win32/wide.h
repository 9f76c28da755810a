// Text and handles as the Windows adapters pass them to the system: every
// text goes as UTF-16 (a narrow string would go through the ANSI code page),
// every handle is closed on every path out.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace brivane::platform::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8(std::wstring_view utf16);

// A kernel handle; both of the system's "no handle" values count as none.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (*this) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

}  // namespace brivane::platform::win32
