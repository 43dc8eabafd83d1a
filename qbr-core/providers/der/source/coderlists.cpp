// coderlists.cpp - the built-in coder lists in the form of zk_der.h.
#include "qbr-core/providers/der/source/coderlists.h"

#include <cstddef>

namespace {

template <std::size_t N>
ZkDerCoderArray asCoderArray(const ZkDerCoder (&list)[N]) {
    return ZkDerCoderArray{static_cast<ZkU32>(N), const_cast<ZkDerCoder *>(list)};
}

} // namespace

ZkDerCoderArray CorxDefaultDerCoders() { return asCoderArray(CorxDefaultDerCoderList); }

ZkDerCoderArray CorxKeyDerCoders() { return asCoderArray(CorxKeyDerCoderList); }
