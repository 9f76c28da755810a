// The Win32 shell as a process: a start-up that cannot find the web view's
// loader beside the program ends with the fatal box, and its status.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "fixture.h"

namespace {

using namespace brivane::fixture::win32;

struct BoxSearch {
    DWORD pid;
    HWND box = nullptr;
};

// The message box of that process: a dialog captioned "Brivane".
HWND find_box(DWORD pid) {
    BoxSearch search{pid};
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<BoxSearch*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t cls[16] = {}, caption[16] = {};
            GetClassNameW(w, cls, 16);
            GetWindowTextW(w, caption, 16);
            if (owner != s->pid || std::wstring(cls) != L"#32770" || std::wstring(caption) != L"Brivane") return TRUE;
            s->box = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.box;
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

TEST(ShellProcess, NoLoaderBesideTheProgramEndsWithTheFatalBox) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto program = scratch.path() / L"shell_harness.exe";
    ASSERT_TRUE(CopyFileW(beside_me(L"shell_harness.exe").c_str(), program.c_str(), FALSE));
    Child child(program, L"");
    ASSERT_TRUE(child.started());

    HWND box = nullptr;
    for (int i = 0; i < 300 && !box; ++i) {
        box = find_box(child.pid());
        if (!box) Sleep(50);
    }
    ASSERT_TRUE(box) << "no message box";
    const std::wstring text = box_text(box);
    EXPECT_EQ(text.rfind(L"Brivane could not start: ", 0), 0u);
    EXPECT_NE(text.find(L"WebView2Loader.dll"), std::wstring::npos);
    EXPECT_NE(text.find(program.parent_path().wstring()), std::wstring::npos) << "the path it looked at";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(child.wait(20000), std::optional<DWORD>(1));
}

}  // namespace
