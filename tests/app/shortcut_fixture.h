// What the preferences and shortcut tests share: a folder of their own, a
// stand-in global-shortcut service, and an in-memory application with the
// main window on the service origin.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/manifest.h"
#include "app/preferences.h"
#include "app/state.h"
#include "brivane/build_settings.h"
#include "platform/shortcuts/shortcut_service.h"
#include "platform/testing/memory_shell.h"
#include "temp_dir.h"

namespace brivane::testing {

using Folder = fixture::TempDir;

inline std::optional<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Registers nothing with any system: it records what it holds, refuses the
// combinations a test marks as taken (and one it already holds), and lets a
// test play key transitions to the handlers.
class FakeShortcuts : public platform::ShortcutService {
public:
    Result<void> register_shortcut(const platform::Accelerator& combination, platform::ShortcutHandler handler) override {
        std::lock_guard lock(mutex_);
        log_.push_back("register " + combination.code);
        for (const auto& h : held_)
            if (h.combination == combination) return error(std::string(platform::shortcut_errors::taken));
        for (const auto& t : taken_)
            if (t == combination) return error(std::string(platform::shortcut_errors::taken));
        held_.push_back({combination, std::move(handler)});
        return {};
    }
    Result<void> unregister_all() override {
        std::lock_guard lock(mutex_);
        log_.push_back("unregister");
        if (fail_unregister_) return error(std::string(platform::shortcut_errors::unavailable));
        held_.clear();
        return {};
    }

    // Test controls. Another application holds this combination.
    void take(std::string_view text) {
        std::lock_guard lock(mutex_);
        taken_.push_back(*platform::parse_accelerator(text));
    }
    void fail_unregister(bool fail) {
        std::lock_guard lock(mutex_);
        fail_unregister_ = fail;
    }
    std::vector<platform::Accelerator> held() const {
        std::lock_guard lock(mutex_);
        std::vector<platform::Accelerator> out;
        for (const auto& h : held_) out.push_back(h.combination);
        return out;
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void clear_log() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }
    // Plays a transition of the held combination with this text; false when
    // none is held.
    bool play(std::string_view text, platform::KeyState state) {
        platform::ShortcutHandler handler;
        {
            std::lock_guard lock(mutex_);
            auto combination = platform::parse_accelerator(text);
            for (const auto& h : held_)
                if (combination && h.combination == *combination) handler = h.handler;
        }
        if (!handler) return false;
        handler(state);
        return true;
    }

private:
    struct Held {
        platform::Accelerator combination;
        platform::ShortcutHandler handler;
    };
    mutable std::mutex mutex_;
    std::vector<Held> held_;
    std::vector<platform::Accelerator> taken_;
    std::vector<std::string> log_;
    bool fail_unregister_ = false;
};

// The parsed combinations of a record, as the service would hold them.
inline std::vector<platform::Accelerator> combinations_of(const app::Preferences& p) {
    std::vector<platform::Accelerator> out;
    for (const auto* text : {&p.ptt, &p.mute, &p.deafen}) out.push_back(*platform::parse_accelerator(*text));
    return out;
}

inline std::string service_url(std::string_view path = "/") {
    return "https://" + std::string(settings::service_host) + std::string(path);
}

class AppFixture : public ::testing::Test {
protected:
    AppFixture() : app(app::app_manifest(), app::find_command) {
        config = folder.path() / "config" / "lol.brivane.app";
        app.set_config_dir(config);
        app.set_shortcuts(&shortcuts);
        state = std::make_shared<app::NativeState>(app::Preferences{});
        app.manage(state);
        main = app.add_window("main", service_url());
    }
    ~AppFixture() override { app.runtime().shutdown(); }

    std::filesystem::path file() const { return config / "preferences.json"; }

    Folder folder;
    std::filesystem::path config;
    FakeShortcuts shortcuts;
    platform::testing::MemoryApp app;
    std::shared_ptr<app::NativeState> state;
    std::shared_ptr<platform::testing::MemoryWindow> main;
};

}  // namespace brivane::testing
