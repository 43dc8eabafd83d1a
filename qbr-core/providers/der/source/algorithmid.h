// algorithmid.h - the pieces the generic DER operations share: the coder
// list of a call (the caller's or the library context's), the walk of a
// list, the OpenSSL reference of the objects they fill, and the search for
// the first object identifier in a piece of BER.
#ifndef QBR_PROVIDERS_DER_SOURCE_ALGORITHMID_H
#define QBR_PROVIDERS_DER_SOURCE_ALGORITHMID_H

#include <cstdint>

#include "quiblumo/zk_der.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_types.h"

namespace qbr {

// A read-only view of the coders one call asks: either the caller's array
// or the library context's copy (info key 12), which keeps its entries as
// generic function pointers.
class DerCoderList {
public:
    DerCoderList() = default;
    static DerCoderList fromCaller(ZkDerCoder *coders, ZkU32 count) { return DerCoderList(coders, nullptr, count); }
    static DerCoderList fromContext(const ZkLibCtxFunctionList &list) {
        return DerCoderList(nullptr, list.functions, list.count);
    }

    ZkU32 size() const { return count_; }
    ZkDerCoder at(ZkU32 i) const {
        return own_ != nullptr ? own_[i] : reinterpret_cast<ZkDerCoder>(generic_[i]);
    }

private:
    DerCoderList(ZkDerCoder *own, const ZkLibCtxListFunction *generic, ZkU32 count)
        : own_(own), generic_(generic), count_(count) {}
    ZkDerCoder *own_ = nullptr;
    const ZkLibCtxListFunction *generic_ = nullptr;
    ZkU32 count_ = 0;
};

// The list of a call: the caller's when both coders and count are given,
// else the library context's.  ZK_ERROR_NO_DER_CODERS when neither
// exists or the context's is empty.  Not recorded.
int resolveDerCoders(ZkLibCtx *ctx, ZkDerCoder *coders, ZkU32 count, DerCoderList *list);

// Asks the coders in order while they answer ZK_ERROR_UNKNOWN_BER:
// the first other answer ends the walk and is returned, with *index the
// position of the coder that gave it.  When every coder refuses, ZK_ERROR_UNKNOWN_BER with
// *index the list's size.  A hole in a caller's array counts as a refusal.
template <typename Ask>
int walkDerCoders(const DerCoderList &list, Ask &&ask, ZkU32 *index) {
    for (ZkU32 i = 0; i < list.size(); ++i) {
        const ZkDerCoder coder = list.at(i);
        if (coder == nullptr)
            continue;
        const int status = ask(coder);
        if (status != ZK_ERROR_UNKNOWN_BER) {
            *index = i;
            return status;
        }
    }
    *index = list.size();
    return ZK_ERROR_UNKNOWN_BER;
}

// Makes object hold a reference on the toolkit's OpenSSL binding for its
// life (CorxLoadSpecial with the OpenSSL set-up and clean-up), unless it
// holds one already: repeated loads and searches on one long-lived object
// must not pile up nodes.  The status of CorxLoadSpecial.
int attachOpenSSLOnce(ZkObject *object);

} // namespace qbr

// Names the algorithm of a piece of BER (see ZkGetAlgorithmFromBer,
// zk_der.h); coderIndex (may be NULL) receives the position of the coder
// that gave the last answer, the list's size when every coder answered ZK_ERROR_UNKNOWN_BER.
// Every failure is recorded.
int CorxGetAlgorithmFromBer(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, ZkDerCoder *coders, ZkU32 count,
                            ZkU32 *typeCode, ZkU32 *coderIndex);

#endif
