// A value or a short error text, with an early-return helper.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace brivane {

struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }
inline Error error(std::string_view text) { return Error{std::string(text)}; }
inline Error error(const char* text) { return Error{std::string(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
    // Anything the value can be made from, so that a command can return a
    // JSON value where its result type wraps one.
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    Error take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : err_(std::move(e.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    void value() const {}
    const std::string& error() const { return err_; }
    Error take_error() && { return Error{std::move(err_)}; }

private:
    std::string err_;
    bool failed_ = false;
};

}  // namespace brivane

// Evaluates a Result expression and returns its error from the enclosing
// function when it failed; otherwise yields the value.
#define BRIVANE_TRY(expr)                                              \
    ({                                                                 \
        auto _brivane_r = (expr);                                      \
        if (!_brivane_r.ok()) return std::move(_brivane_r).take_error(); \
        std::move(_brivane_r).value();                                 \
    })
