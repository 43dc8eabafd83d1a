// texts_win32.cpp - the default header and footer texts of protected
// messages, brandable through the resource library QXBuildStrings.dll.
//
// The library is looked for only beside the module that holds this code
// (quiblumojava.dll, or a program linking the static library), by its full
// path, and mapped as an image resource data file: its code never runs, and
// a copy planted in the working directory or on the search path is never
// looked at.
#include <windows.h>

#include <cwchar>
#include <string>

#include "qbr-core/providers/policy/localdefault/builtin_texts.h"
#include "qbr-core/providers/policy/localdefault/default_texts.h"
#include "qbr-core/providers/policy/localdefault/policy_xml_read.h"
#include "qbr-core/providers/win32/codepage_win32.h"

namespace {

constexpr wchar_t kLibraryName[] = L"QXBuildStrings.dll";
constexpr int kIdHeaderExternal = 10001;
constexpr int kIdFooter = 10002;
constexpr int kIdHeaderInternal = 10003;
// LoadStringW's buffer, in UTF-16 units with the terminating NUL.
constexpr int kTextUnits = 512;

// The full path of the module holding this code; empty when it cannot be
// told.
std::wstring ownModulePath() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownModulePath), &self))
        return std::wstring();
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768)
            return std::wstring();
        path.resize(path.size() * 2);
    }
}

// The branding library's handle, loaded once for the policy record; NULL
// when it is not there (tried again on the next call).
HMODULE stringsModule(const ClientPolicy *policy) {
    if (void *kept = policy->messageTextModule.load(std::memory_order_acquire))
        return static_cast<HMODULE>(kept);
    std::wstring path = ownModulePath();
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return nullptr;
    path.resize(slash + 1);
    path += kLibraryName;
    HMODULE loaded =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (loaded == nullptr)
        return nullptr;
    void *expected = nullptr;
    if (!policy->messageTextModule.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
        // Another thread kept its handle first: the library stays mapped
        // through that one.
        FreeLibrary(loaded);
        return static_cast<HMODULE>(expected);
    }
    return loaded;
}

// The branded text of id as UTF-8 into ctx's memory, or the built-in one.
char *defaultText(const ClientPolicy *policy, ZkLibCtx *ctx, int id, const char *builtin) {
    if (policy != nullptr) {
        if (HMODULE module = stringsModule(policy)) {
            // LoadStringW ends the copy with a NUL; a string holding a NUL
            // of its own or one that does not convert (an unpaired
            // surrogate) gives the built-in text, recording nothing, as a
            // missing one does.
            wchar_t text[kTextUnits];
            std::string utf8;
            const int units = LoadStringW(module, static_cast<UINT>(id), text, kTextUnits);
            if (units > 0 && std::wcslen(text) == static_cast<std::size_t>(units) &&
                CorxWin32WideToUtf8(nullptr, "DefaultMessageText", text, utf8) == 0)
                return qbr::policyxml::copyText(ctx, utf8.c_str());
        }
    }
    return qbr::policyxml::copyText(ctx, builtin);
}

} // namespace

char *DefaultMessageHeaderInternal(const ClientPolicy *policy, ZkLibCtx *ctx) {
    return defaultText(policy, ctx, kIdHeaderInternal, kPolicyBuiltinHeaderInternal);
}
char *DefaultMessageHeaderExternal(const ClientPolicy *policy, ZkLibCtx *ctx) {
    return defaultText(policy, ctx, kIdHeaderExternal, kPolicyBuiltinHeaderExternal);
}
char *DefaultMessageFooter(const ClientPolicy *policy, ZkLibCtx *ctx) {
    return defaultText(policy, ctx, kIdFooter, kPolicyBuiltinFooter);
}
