// The tests' stand-in for a browser: registered as the handler of https
// addresses in the test prefix, it appends what it was started with to the
// file named by QBR_URL_RECORD: the number of arguments, then each argument
// on a line of its own (UTF-8), then a line "end".
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t *text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

} // namespace

int main() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"QBR_URL_RECORD", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 2;
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr)
        return 3;
    std::string record = std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i)
        record += utf8(argv[i]) + "\n";
    record += "end\n";
    LocalFree(argv);
    // Several starts may overlap: the file is opened for appending, one
    // write per start.
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
            CloseHandle(file);
            return 0;
        }
        Sleep(10);
    }
    return 4;
}
