// Owning holders for GLib's reference-counted objects, errors and sources,
// so that no path forgets an unref.
#pragma once

#include <glib-object.h>

#include <utility>

namespace brivane::platform::gtk {

// Holds one reference to a GObject (or anything g_object_unref takes).
template <class T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns.
    explicit GRef(T* owned) : p_(owned) {}
    ~GRef() { reset(); }
    GRef(const GRef& o) : p_(o.p_) {
        if (p_) g_object_ref(p_);
    }
    GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GRef& operator=(GRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    // Adds a reference of its own to an object it does not own.
    static GRef share(T* borrowed) {
        if (borrowed) g_object_ref(borrowed);
        return GRef(borrowed);
    }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) g_object_unref(p);
    }

private:
    T* p_ = nullptr;
};

// A GError out-parameter that frees itself.
class GErrorHolder {
public:
    GErrorHolder() = default;
    ~GErrorHolder() {
        if (e_) g_error_free(e_);
    }
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;

    GError** out() { return &e_; }
    explicit operator bool() const { return e_ != nullptr; }
    GError* get() const { return e_; }

private:
    GError* e_ = nullptr;
};

// A source attached to the default main context, removed when destroyed.
class SourceId {
public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    ~SourceId() { reset(); }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    SourceId(SourceId&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
    SourceId& operator=(SourceId&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    void reset() {
        if (guint id = std::exchange(id_, 0)) g_source_remove(id);
    }

private:
    guint id_ = 0;
};

}  // namespace brivane::platform::gtk
