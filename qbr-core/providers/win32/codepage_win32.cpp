// codepage_win32.cpp - the conversions between the toolkit's UTF-8 and the
// UTF-16 of the wide Win32 calls.
#include <windows.h>

#include "qbr-core/providers/win32/codepage_win32.h"

#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/providers/i18n/corxi18n";
}

// Null and empty text both succeed with an empty result, so callers that need a name must test for
// empty themselves, as Win32OpenFile does.
int CorxWin32Utf8ToWide(ZkLibCtx *ctx, const char *function, const char *text, std::wstring &wide) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, function);
    wide.clear();
    if (text == nullptr || *text == '\0')
        return 0;
    // The length -1 makes the count include the terminating NUL: "abc" gives 4.
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (needed <= 0)
        return err.raiseExternal(ZK_ERROR_UNICODE_TRANSLATION, GetLastError(), __LINE__);
    wide.resize(static_cast<std::size_t>(needed));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], needed) != needed)
        return err.raiseExternal(ZK_ERROR_UNICODE_TRANSLATION, GetLastError(), __LINE__);
    // Cuts 4 back to 3 for "abc"; a NUL left inside the string would end the path early once
    // createTemporary appends its letters and suffix.
    wide.resize(static_cast<std::size_t>(needed - 1)); // the NUL stays owned by the string
    return 0;
}

int CorxWin32WideToUtf8(ZkLibCtx *ctx, const char *function, const wchar_t *wide, std::string &text) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, function);
    text.clear();
    if (wide == nullptr || *wide == L'\0')
        return 0;
    // The count is in bytes, NUL included: U+00E9 alone gives 3. For CP_UTF8 the last two
    // arguments must be null, or the call fails.
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return err.raiseExternal(ZK_ERROR_UNICODE_TRANSLATION, GetLastError(), __LINE__);
    text.resize(static_cast<std::size_t>(needed));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &text[0], needed, nullptr, nullptr) != needed)
        return err.raiseExternal(ZK_ERROR_UNICODE_TRANSLATION, GetLastError(), __LINE__);
    // Drops the counted NUL, so U+00E9 ends as 2 bytes.
    text.resize(static_cast<std::size_t>(needed - 1));
    return 0;
}
