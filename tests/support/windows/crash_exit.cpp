// Linked into every Windows test: a crash ends the process at once with the
// exception's code. Wine's own path to a debugger allocates and can hang
// for good when the crash came from a corrupted heap, so the test would
// run into its time limit instead of failing.
#include <windows.h>

#include <cstdio>

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER runtime_filter = nullptr;

LONG WINAPI end_now(EXCEPTION_POINTERS* info) {
    const auto* record = info->ExceptionRecord;
    // A C++ exception nobody caught: the runtime's own filter hands it back
    // so that std::terminate says what it was.
    if ((record->ExceptionCode & 0x00ffffff) == 0x474343 && runtime_filter) return runtime_filter(info);
    // Nothing here may allocate: the heap may be what broke.
    char line[96];
    const int n = std::snprintf(line, sizeof line, "crash: exception %08lx at %p\r\n",
                                static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress);
    DWORD written = 0;
    if (n > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(n), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

const bool installed = [] {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    runtime_filter = SetUnhandledExceptionFilter(end_now);
    return true;
}();

}  // namespace
