// dllmain_win32.cpp - the entry point of quiblumojava.dll.  Win32 TLS runs
// no destructor when a thread ends, so a thread's toolkit values (and
// OpenSSL's state of the thread) are released here when it leaves.
#include <windows.h>

#include "quiblumo/zk_win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_THREAD_DETACH)
        ZkWin32ManualThreadCleanup();
    return TRUE;
}
