// The tests' second process: "sleep" waits (at most 60 seconds) until it is
// ended.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wcscmp(argv[1], L"sleep") == 0) {
        Sleep(60000);
        return 0;
    }
    return 3;
}
