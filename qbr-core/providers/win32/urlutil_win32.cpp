// urlutil_win32.cpp - opening an activation address in the user's browser.
//
// The address goes as it is to the handler the system has registered for
// its scheme (ShellExecuteExW): no command line is assembled here, and only
// addresses that CorxIsActivationUrl takes (https, a host name, printable
// ASCII without quotes, blanks or backslashes) get that far, so the address
// reaches the browser as one argument and cannot name a program or a file.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/transport/secure/urlutil.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/providers/transport/secure/urlutil";
} // namespace

int mDoActivateURL(ZkLibCtx *ctx, const char *url) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "mDoActivateURL");
    if (CorxIsActivationUrl(url) == 0)
        return err.raise(ZK_ERROR_NETWORK_CONNECT, __LINE__, "the activation address is no plain https URL");
    // Printable ASCII: each byte is its own UTF-16 unit.
    std::wstring wide(url, url + std::char_traits<char>::length(url));
    // Shell extensions behind the handler may need COM on this thread; a
    // thread already in another apartment keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the start is complete when the call returns, so a caller's
    // thread may end right after; FLAG_NO_UI: no error dialog.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wide.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL started = ShellExecuteExW(&info);
    const DWORD error = started ? 0 : GetLastError();
    if (SUCCEEDED(com))
        CoUninitialize();
    if (!started) {
        CorxLogErrorInfo(ctx, nullptr, ZK_ERROR_NETWORK_CONNECT, error, ZK_ERROR_FLAG_EXTERNAL, kSource,
                         "mDoActivateURL", __LINE__, "System function ShellExecuteExW failed");
        return ZK_ERROR_NETWORK_CONNECT;
    }
    return 0;
}
