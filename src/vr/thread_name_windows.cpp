// The thread's description, which debuggers and the task tools show. The
// call is looked up at run time: the mingw headers do not declare it and
// older systems lack it (the thread then stays unnamed).
#include <windows.h>

#include "platform/win32/wide.h"
#include "vr/thread_name.h"

namespace brivane::vr {

void name_this_thread(const char* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto set = kernel ? reinterpret_cast<SetDescription>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    if (set) (void)set(GetCurrentThread(), platform::win32::wide(name).c_str());
}

}  // namespace brivane::vr
