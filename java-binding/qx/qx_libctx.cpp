/*
 * qx_libctx.cpp - QX::LibraryContext: construction, destruction and the
 * methods without output buffers.
 */
#include "quiblumo/qx_library_context.hpp"

#include <cstdio>

#include "java-binding/qx/qx_call_helpers.h"
#include "java-binding/qx/qx_lumo_calls.h"

namespace QX {

using detail::wholeTextOrAbsent;
using detail::lumo;

namespace {
/* QxCreateLibCtx keeps a context that failed part-way, with the failure
 * recorded in it, when this flag is given (qj_libctx.h). */
constexpr unsigned int kKeepOnError = 0x800u;
} // namespace

// The handle is set just on full success, status 0 with a context; each other outcome leaves by
// exception. The destructor does not run for an object whose constructor threw, so a context kept
// after a failure has to be destroyed here by hand.
LibraryContext::LibraryContext(unsigned int flags, unsigned int charset, const std::string &policyLocator,
                               const std::string &storagePath, const std::string &storagePassword,
                               const std::string &trustStore)
    : handle_(nullptr)
{
    const char *policy = wholeTextOrAbsent(policyLocator);
    const char *store = wholeTextOrAbsent(storagePath);
    const char *storeWord = wholeTextOrAbsent(storagePassword);
    const char *trust = wholeTextOrAbsent(trustStore);
    QjLibCtx *made = nullptr;
    int status = lumo().QxCreateLibCtx(flags | kKeepOnError, charset, policy, store, storeWord, trust, &made);
    if (status == 0 && made != nullptr) {
        handle_ = made;
        return;
    }
    if (status == 0) /* success without a context: not a usable object */
        status = 1;
    // Without a context there is nothing to ask for details. A status of 0 with a null context,
    // for example, has become 1 above and is thrown with an empty text.
    if (made == nullptr)
        throw Exception(status, std::string());
    std::string details;
    try {
        // The text is copied into details before the context is destroyed, since it comes from
        // that context. The copy itself can throw, and the catch block then destroys the context
        // before passing the exception on.
        const char *text = lumo().QjGetErrorDetails(made);
        if (text != nullptr)
            details = text;
    } catch (...) {
        lumo().QxDestroyLibCtx(&made);
        throw;
    }
    lumo().QxDestroyLibCtx(&made);
    throw Exception(status, details);
}

LibraryContext::~LibraryContext()
{
    if (handle_ != nullptr)
        lumo().QxDestroyLibCtx(&handle_);
}

QjLibCtx *LibraryContext::GetLibCtx() const
{
    return handle_;
}

void LibraryContext::SetDefaultIdentityTime(int year, int month, int day, int hour, int minute, int second)
{
    CheckStatus(lumo().QxSetDefaultIdentityTime(handle_, year, month, day, hour, minute, second));
}

void LibraryContext::SetClientIdField(unsigned int field, const std::string &name, const std::string &version)
{
    // An empty name or version is handed on as absent, so the C layer cannot tell the two apart.
    const char *fieldName = wholeTextOrAbsent(name);
    const char *fieldVersion = wholeTextOrAbsent(version);
    CheckStatus(lumo().QxSetClientIdField(handle_, static_cast<int>(field), fieldName, fieldVersion));
}

std::string LibraryContext::GetLastError()
{
    const char *text = nullptr;
    // The call can answer through its return value or through text; the return value wins, and
    // with neither the result is an empty string.
    const char *returned = lumo().QxGetLastError(handle_, &text);
    if (returned == nullptr)
        returned = text;
    return returned != nullptr ? std::string(returned) : std::string();
}

int LibraryContext::GetLumoAPINumericVersion()
{
    return lumo().QxGetLumoAPINumericVersion();
}

int LibraryContext::GetLumoAPIVersionNumber()
{
    return lumo().QxGetLumoAPINumericVersion();
}

// The argument is ignored, so this gives the same number as the two methods above.
int LibraryContext::GetToolkitVersionNumber(int /* library: one version for all */)
{
    return lumo().QxGetLumoAPINumericVersion();
}

std::string LibraryContext::GetLumoAPIStringVersion()
{
    return lumo().QxGetLumoAPIStringVersion();
}

std::string LibraryContext::GetLumoAPIVersionString()
{
    return lumo().QxGetLumoAPIStringVersion();
}

std::string LibraryContext::GetToolkitVersionString(int /* library: one version for all */)
{
    return lumo().QxGetLumoAPIStringVersion();
}

// Prints each byte as a space and two hex digits, 16 to a row. For 16 bytes the inner newline is
// skipped because the last byte was reached, so one newline ends the row; 18 bytes give rows of 16
// and 2. Empty data prints nothing, not even a newline.
void LibraryContext::PrintData(const Data &data)
{
    const unsigned char *bytes = data.GetData();
    const uint32_t length = data.GetLength();
    if (bytes == nullptr || length == 0)
        return;
    for (uint32_t i = 0; i < length; ++i) {
        std::printf(" %02x", bytes[i]);
        if ((i + 1) % 16 == 0 && i + 1 != length)
            std::putchar('\n');
    }
    std::putchar('\n');
}

} // namespace QX
