// The Win32 shell as a process, alone and as the companion itself: a
// start-up that cannot find the web view's loader beside the program, or the
// runtime behind it, ends with the fatal box and its status; with both, the
// main window shows and closing it ends with 0.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace brivane::fixture::win32;

// A top-level window of that process whose class and caption pass `match`.
HWND find_window(DWORD pid, bool (*match)(HWND, const std::wstring& cls, const std::wstring& caption)) {
    struct Search {
        DWORD pid;
        bool (*match)(HWND, const std::wstring&, const std::wstring&);
        HWND found = nullptr;
    } search{pid, match};
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t cls[32] = {}, caption[32] = {};
            GetClassNameW(w, cls, 32);
            GetWindowTextW(w, caption, 32);
            if (owner != s->pid || !s->match(w, cls, caption)) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits up to 15 s for one.
HWND wait_for_window(DWORD pid, bool (*match)(HWND, const std::wstring&, const std::wstring&)) {
    HWND w = nullptr;
    for (int i = 0; i < 300 && !w; ++i) {
        w = find_window(pid, match);
        if (!w) Sleep(50);
    }
    return w;
}

// The longest text of the box's static controls: its message.
std::wstring box_text(HWND box) {
    std::wstring text;
    EnumChildWindows(
        box,
        [](HWND w, LPARAM data) -> BOOL {
            auto* out = reinterpret_cast<std::wstring*>(data);
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            if (_wcsicmp(cls, L"Static") != 0) return TRUE;
            std::wstring t(size_t(GetWindowTextLengthW(w)) + 1, L'\0');
            t.resize(size_t(GetWindowTextW(w, t.data(), int(t.size()))));
            if (t.size() > out->size()) *out = t;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

// The program's fatal box once it shows, its text, and the status it ends
// with once the box is closed.
void expect_fatal_box(const Child& child, const std::vector<std::wstring>& naming) {
    // The message box: a dialog captioned "Brivane".
    HWND box = wait_for_window(child.pid(), [](HWND, const std::wstring& cls, const std::wstring& caption) {
        return cls == L"#32770" && caption == L"Brivane";
    });
    ASSERT_TRUE(box) << "no message box";
    const std::wstring text = box_text(box);
    EXPECT_EQ(text.rfind(L"Brivane could not start: ", 0), 0u);
    for (const auto& part : naming) EXPECT_NE(text.find(part), std::wstring::npos);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(child.wait(20000), std::optional<DWORD>(1));
}

// A program on the shell: where it is built, relative to this test, and the
// title of its main window. Each run has a folder of its own holding a copy
// of the program (and of the loader, where it gets one) and its profile.
struct Program {
    const wchar_t* built;
    const wchar_t* title;
};

// An environment variable set for the processes started meanwhile.
class Variable {
public:
    Variable(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~Variable() { SetEnvironmentVariableW(name_, nullptr); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const wchar_t* name_;
};

class ShellProcess : public testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        if (!*GetParam().built) GTEST_SKIP() << "the program does not build here";
        ASSERT_FALSE(scratch_.path().empty());
        const auto built = beside_me(GetParam().built);
        program_ = scratch_.path() / built.filename();
        ASSERT_TRUE(CopyFileW(built.c_str(), program_.c_str(), FALSE)) << "the program is not built";
    }

    bool copy_loader() {
        const auto loader = beside_me(L"WebView2Loader.dll");
        if (GetFileAttributesW(loader.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
        return CopyFileW(loader.c_str(), (scratch_.path() / L"WebView2Loader.dll").c_str(), FALSE);
    }

    // The program started with its profile folders below the scratch folder.
    // The roaming folder it keeps preferences in is Wine's known folder,
    // which the variable does not move; that one lies in this run's own
    // prefix, thrown away with the run.
    std::unique_ptr<Child> start() {
        const auto profile = scratch_.path() / L"profile";
        CreateDirectoryW(profile.c_str(), nullptr);
        Variable roaming(L"APPDATA", (profile / L"AppData" / L"Roaming").wstring());
        Variable local(L"LOCALAPPDATA", (profile / L"AppData" / L"Local").wstring());
        return std::make_unique<Child>(program_, L"", scratch_.path());
    }

    ScratchFolder scratch_;
    std::filesystem::path program_;
};

TEST_P(ShellProcess, NoLoaderBesideTheProgramEndsWithTheFatalBox) {
    auto child = start();
    ASSERT_TRUE(child->started());
    // The loader it looked for, where it looked.
    expect_fatal_box(*child, {L"WebView2Loader.dll", scratch_.path().wstring()});
}

TEST_P(ShellProcess, ALoaderWithoutTheRuntimeEndsWithTheFatalBoxSayingWhereToGetIt) {
    if (!copy_loader()) GTEST_SKIP() << "no stand-in loader in this build";
    Variable absent(L"WEBVIEW2_STANDIN_RUNTIME", L"absent");
    auto child = start();
    ASSERT_TRUE(child->started());
    expect_fatal_box(*child, {L"WebView2 Runtime", L"https://developer.microsoft.com/microsoft-edge/webview2/"});
}

TEST_P(ShellProcess, WithTheLoaderTheMainWindowShowsAndClosingItEndsWithZero) {
    if (!copy_loader()) GTEST_SKIP() << "no stand-in loader in this build";
    auto child = start();
    ASSERT_TRUE(child->started());
    HWND main = wait_for_window(child->pid(), [](HWND w, const std::wstring& cls, const std::wstring&) {
        return cls == L"BrivaneWindow" && IsWindowVisible(w);
    });
    ASSERT_TRUE(main) << "no main window";
    wchar_t title[32] = {};
    GetWindowTextW(main, title, 32);
    EXPECT_EQ(std::wstring(title), GetParam().title);
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(child->wait(20000), std::optional<DWORD>(0));
}

// The shell alone, and the companion itself.
INSTANTIATE_TEST_SUITE_P(Programs, ShellProcess,
                         testing::Values(Program{L"shell_harness.exe", L"shell-harness"},
                                         Program{BRIVANE_PROGRAM, L"Brivane"}),
                         [](const testing::TestParamInfo<Program>& info) {
                             return info.index == 0 ? std::string("ShellHarness") : std::string("Brivane");
                         });

}  // namespace
