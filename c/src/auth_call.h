/*
 * auth_call.h - the credential-string forms of the Lumo calls: method and
 * information texts converted to a QxAuthParams record for one call.
 */
#ifndef QUIBLUMO_C_SRC_AUTH_CALL_H
#define QUIBLUMO_C_SRC_AUTH_CALL_H

#include <utility>

#include "c/src/libctx_record.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qx_auth.h"

namespace qx {

// Convert method and information, run call with the record, release it
// whatever the outcome.
template <typename Call>
int withConvertedAuth(QjLibCtx *libCtx, const char *method, const char *info, Call &&call) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    const qbr::ErrorSite site(toolkitOf(libCtx), nullptr, "c/src/auth_call", "QxintConvertAuth");
    return qbr::guarded(site, [&] {
        QxAuthParams auth{};
        int status = QxintConvertAuth(libCtx, method, info, &auth);
        if (status == 0)
            status = std::forward<Call>(call)(static_cast<const QxAuthParams *>(&auth));
        QxintFreeAuth(libCtx, &auth);
        return status;
    });
}

} // namespace qx

#endif
