// win_exchange_common.h - what the exchanges over WinHTTP and WinINet
// share: the request they are given, their handles' closing, and the entry
// that runs one.  Includes
// neither winhttp.h nor wininet.h (their declarations clash), so both
// exchanges can use it.
#pragma once

#include <cstdint>
#include <new>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"

// One request of an exchange; each stack's exchange adds its own settings.
struct CorxWinExchangeRequest {
    ZkLibCtx *ctx;
    ZkTransportCtx *transport; // or NULL
    const CorxHttpMethod *method;
    const char *url;      // the URL requested (UTF-8)
    const char *givenUrl; // the URL before a domain mapping rewrote it
    const char *header;   // one extra header line, or NULL
};

// A handle of the stack closed when it goes: Close{}(handle) closes one.
template <class Close>
class CorxWinStackHandle {
public:
    CorxWinStackHandle() = default;
    CorxWinStackHandle(const CorxWinStackHandle &) = delete;
    CorxWinStackHandle &operator=(const CorxWinStackHandle &) = delete;
    ~CorxWinStackHandle() { reset(); }
    void reset(void *handle = nullptr) {
        if (handle_ != nullptr)
            Close{}(handle_);
        handle_ = handle;
    }
    void *get() const { return handle_; }

private:
    void *handle_ = nullptr;
};

// Runs Exchange(in).run(body, httpStatus) with *body NULL and *httpStatus 0
// first; an allocation that fails on the way answers ZK_ERROR_MEMORY,
// recorded under sourceFile and function.
template <class Exchange, class In>
int CorxRunWinExchange(const In &in, const char *sourceFile, const char *function, char **body,
                       std::uint32_t *httpStatus) {
    *body = nullptr;
    *httpStatus = 0;
    try {
        Exchange exchange(in);
        return exchange.run(body, httpStatus);
    } catch (const std::bad_alloc &) {
        return qbr::ErrorSite(in.ctx, nullptr, sourceFile, function).raise(ZK_ERROR_MEMORY, __LINE__);
    }
}
