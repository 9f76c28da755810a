// The tests' second process:
//   sleep                       waits (at most 60 seconds) until it is ended;
//   launch <identifier> <args>  a later launch: 0 handed over, 1 became the
//                               instance, 2 failed;
//   hold <identifier>           the running instance, for at most 60 seconds;
//   hotkey                      holds Control+Shift+D for at most 60 seconds.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/single_instance.h"
#include "platform/win32/wide.h"

using brivane::platform::SingleInstance;
using brivane::platform::win32::utf8;

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc >= 2 ? argv[1] : L"";
    if (mode == L"sleep") {
        Sleep(60000);
        return 0;
    }
    if (mode == L"hotkey") {
        if (!RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_SHIFT, 'D')) return 1;
        HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\brivane-test-hotkey-held");
        if (held) SetEvent(held);
        Sleep(60000);
        return 0;
    }
    if (argc < 3) return 3;
    std::vector<std::string> args;
    for (int i = 3; i < argc; ++i) args.push_back(utf8(argv[i]));
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(DWORD(cwd.size()), cwd.data()));
    auto instance = SingleInstance::acquire(utf8(argv[2]), args, utf8(cwd));
    if (!instance) return 2;
    if (mode == L"launch") return *instance ? 1 : 0;
    if (mode != L"hold" || !*instance) return 3;
    for (int i = 0; i < 600; ++i)
        if (WaitForSingleObject((*instance)->event(), 100) == WAIT_OBJECT_0)
            (*instance)->serve_one([](std::vector<std::string>, std::string) {});
    return 0;
}
