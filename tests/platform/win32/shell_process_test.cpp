// The Win32 shell as a process: a start-up that cannot find the web view's
// loader beside the program ends with the fatal box, and its status.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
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

TEST(ShellProcess, NoLoaderBesideTheProgramEndsWithTheFatalBox) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto program = scratch.path() / L"shell_harness.exe";
    ASSERT_TRUE(CopyFileW(beside_me(L"shell_harness.exe").c_str(), program.c_str(), FALSE));
    Child child(program, L"");
    ASSERT_TRUE(child.started());
    // The loader it looked for, where it looked.
    expect_fatal_box(child, {L"WebView2Loader.dll", program.parent_path().wstring()});
}

TEST(ShellProcess, ALoaderWithoutTheRuntimeEndsWithTheFatalBoxSayingWhereToGetIt) {
    if (GetFileAttributesW(beside_me(L"WebView2Loader.dll").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no stand-in loader in this build";
    SetEnvironmentVariableW(L"WEBVIEW2_STANDIN_RUNTIME", L"absent");
    Child child(beside_me(L"shell_harness.exe"), L"");
    SetEnvironmentVariableW(L"WEBVIEW2_STANDIN_RUNTIME", nullptr);
    ASSERT_TRUE(child.started());
    expect_fatal_box(child, {L"WebView2 Runtime", L"https://developer.microsoft.com/microsoft-edge/webview2/"});
}

TEST(ShellProcess, WithTheLoaderTheMainWindowShowsAndClosingItEndsWithZero) {
    if (GetFileAttributesW(beside_me(L"WebView2Loader.dll").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no stand-in loader in this build";
    Child child(beside_me(L"shell_harness.exe"), L"");
    ASSERT_TRUE(child.started());
    HWND main = wait_for_window(child.pid(), [](HWND w, const std::wstring& cls, const std::wstring&) {
        return cls == L"BrivaneWindow" && IsWindowVisible(w);
    });
    ASSERT_TRUE(main) << "no main window";
    wchar_t title[32] = {};
    GetWindowTextW(main, title, 32);
    EXPECT_EQ(std::wstring(title), L"shell-harness");
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.wait(20000), std::optional<DWORD>(0));
}

}  // namespace
