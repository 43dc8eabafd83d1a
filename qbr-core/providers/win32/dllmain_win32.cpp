// dllmain_win32.cpp - the entry point of quiblumojava.dll.  Win32 TLS runs
// no destructor when a thread ends, so a thread's toolkit values (and
// OpenSSL's state of the thread) are released here when it leaves.
#include <windows.h>

#include "quiblumo/zk_win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The DLL stays loaded until the process ends, as OpenSSL's own
        // shared library pins itself: the static libcrypto inside registers
        // its exit clean-up with the process's C runtime (_onexit), which
        // would call into an unloaded DLL at exit after a FreeLibrary.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&DllMain), &self);
    }
    if (reason == DLL_THREAD_DETACH)
        ZkWin32ManualThreadCleanup();
    return TRUE;
}
