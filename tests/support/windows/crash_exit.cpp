// Linked into every Windows test: a crash ends the process at once with the
// exception's code. Wine's own path to a debugger allocates and can hang
// for good when the crash came from a corrupted heap, so the test would
// run into its time limit instead of failing.
#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI end_now(EXCEPTION_POINTERS* info) {
    // Nothing here may allocate: the heap may be what broke.
    char line[96];
    const auto* record = info->ExceptionRecord;
    const int n = std::snprintf(line, sizeof line, "crash: exception %08lx at %p\r\n",
                                static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress);
    DWORD written = 0;
    if (n > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(n), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

const bool installed = [] {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_now);
    return true;
}();

}  // namespace
