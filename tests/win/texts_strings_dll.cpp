// The code of the tests' branding libraries: when the loader runs it (the
// library loaded as a program module, not as resources only), it appends a
// line to the file named by QBR_TEXTS_MARKER, so a test sees whether the
// library's code ever ran.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(L"QBR_TEXTS_MARKER", path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(file, "loaded\n", 7, &written, nullptr);
                CloseHandle(file);
            }
        }
    }
    return TRUE;
}
