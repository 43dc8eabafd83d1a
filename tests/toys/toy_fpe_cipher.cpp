// toy_fpe_cipher.cpp - the packer tests' FPE cipher: see toy_fpe_cipher.h.
#include "toys/toy_fpe_cipher.h"

#include <openssl/bn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::toy {

namespace {

struct ToyOwn {
    std::uint32_t blockLength = 1;
    std::uint32_t shift = 0;
    std::uint32_t firstBufferSize = 1;
    bool domainSymbolCount = false;
    ToyFPEStats stats;
};

ToyOwn *ownOf(ZkAlgorithmObject *object) {
    return fpeCipherOwnOf<ToyOwn>(static_cast<CorxCipherClassCtx *>(object->classCtx));
}

struct BnFree {
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};

int toySizes(ZkAlgorithmObject *, ZkU32, const unsigned char *, ZkU32 length, ZkU32 *out, ZkU32 *left,
             ZkRandomObject *) {
    *out = length;
    *left = 0;
    return 0;
}

int toyInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    CorxFPECtx *fpe = fpeCtxOf(object);
    fpe->keyNumber = key->keyNumber;
    fpe->secondKeyNumber = key->secondKeyNumber;
    return 0;
}

// The radix as the FFX cipher takes it: with range kind 2 the largest radix
// of the ranges holding an input byte, else the radix of the first range.
std::uint32_t ffxRadix(const CorxFPECtx *fpe, const unsigned char *input, std::uint32_t length) {
    const ZkFPERangeList &list = fpe->rangeList;
    if (list.rangeKind != ZK_FPE_RANGE_KIND_CLASSES)
        return list.ranges[0].radix;
    const std::uint32_t count = list.inputRangeCount + list.finalRangeCount + list.otherRangeCount;
    std::uint32_t radix = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t j = 0; j < length; ++j)
            if (list.ranges[i].firstChar <= input[j] && input[j] <= list.ranges[i].lastChar) {
                radix = std::max(radix, list.ranges[i].radix);
                break;
            }
    return radix;
}

int toyTransform(ZkAlgorithmObject *object, bool encrypt, const unsigned char *input, ZkU32 length,
                 unsigned char *output, ZkU32 *written) {
    CorxFPECtx *fpe = fpeCtxOf(object);
    ToyOwn *own = ownOf(object);
    ZkLibCtx *ctx = header(object)->libCtx;
    ToyFPEStats &stats = own->stats;
    stats = ToyFPEStats{};
    const std::uint32_t direction = encrypt ? kFPEDirectionEncrypt : kFPEDirectionDecrypt;

    std::vector<unsigned char> value(own->firstBufferSize), domain(own->firstBufferSize);
    std::uint32_t valueLength = 0, domainLength = 0, bits = 0, outputSymbols = 0;
    int status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ++stats.packCalls;
        status = fpe->PackData(ctx, fpe, direction, kFPETextByFlags, &outputSymbols, input, length, value.data(),
                               static_cast<std::uint32_t>(value.size()), &valueLength, domain.data(),
                               &domainLength, &bits);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            break;
        ++stats.tooSmall;
        if (attempt == 1 || valueLength != domainLength || valueLength <= value.size())
            return ZK_ERROR_INVALID_IMPL; // the protocol: both lengths name a larger need
        value.assign(valueLength, 0);
        domain.assign(domainLength, 0);
    }
    if (status != 0)
        return status;
    stats.outputSymbolCount = outputSymbols;
    stats.bitLength = bits;
    stats.valueLength = valueLength;
    stats.domainLength = domainLength;
    std::memcpy(stats.value, value.data(), std::min<std::size_t>(valueLength, sizeof stats.value));
    std::memcpy(stats.domain, domain.data(), std::min<std::size_t>(domainLength, sizeof stats.domain));

    // y = x +/- shift mod (D + 1)
    std::unique_ptr<BN_CTX, BnCtxFree> bnCtx(BN_CTX_new());
    Bn x(BN_bin2bn(value.data(), static_cast<int>(valueLength), nullptr));
    Bn size(BN_bin2bn(domain.data(), static_cast<int>(domainLength), nullptr));
    Bn shift(BN_new());
    if (!bnCtx || !x || !size || !shift || BN_add_word(size.get(), 1) != 1 ||
        BN_set_word(shift.get(), own->shift) != 1)
        return ZK_ERROR_MEMORY;
    const int ok = encrypt ? BN_mod_add(x.get(), x.get(), shift.get(), size.get(), bnCtx.get())
                           : BN_mod_sub(x.get(), x.get(), shift.get(), size.get(), bnCtx.get());
    if (ok != 1)
        return ZK_ERROR_GENERAL;
    std::vector<unsigned char> y(std::max(1, BN_num_bytes(x.get())));
    if (BN_bn2binpad(x.get(), y.data(), static_cast<int>(y.size())) < 0)
        return ZK_ERROR_GENERAL;

    std::uint32_t symbols = length;
    if (own->domainSymbolCount) {
        const std::uint32_t radix = ffxRadix(fpe, input, length);
        if (radix < 2)
            return ZK_ERROR_INVALID_INPUT;
        Bn power(BN_new());
        Bn mx(BN_bin2bn(domain.data(), static_cast<int>(domainLength), nullptr));
        if (!power || !mx || BN_set_word(power.get(), radix) != 1)
            return ZK_ERROR_MEMORY;
        symbols = 1;
        while (BN_cmp(power.get(), mx.get()) <= 0) {
            if (BN_mul_word(power.get(), radix) != 1)
                return ZK_ERROR_MEMORY;
            ++symbols;
        }
    }
    stats.unpackSymbolCount = symbols;
    std::uint32_t outputLength = 0;
    if (int unpacked = fpe->UnpackData(ctx, fpe, direction, kFPETextByFlags, y.data(),
                                       static_cast<std::uint32_t>(y.size()), symbols, output, &outputLength);
        unpacked != 0)
        return unpacked;
    *written = outputLength;
    return 0;
}

int toyEncrypt(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input, ZkU32 length,
               unsigned char *output, ZkU32 *written) {
    return toyTransform(object, true, input, length, output, written);
}

int toyDecrypt(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input, ZkU32 length,
               unsigned char *output, ZkU32 *written) {
    return toyTransform(object, false, input, length, output, written);
}

} // namespace

int toyFPECipherImpl(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return ZK_ERROR_INVALID_TYPE;
    const ToyFPECipherInfo defaults;
    const auto *config = info != nullptr ? static_cast<const ToyFPECipherInfo *>(info) : &defaults;
    CorxCipherClassCtx *base = nullptr;
    if (int status = CorxAllocFPECipherClassCtx(*object, sizeof(ToyOwn), 1, 1, 0, &base); status != 0)
        return status;
    ToyOwn *own = new (fpeCipherOwnOf<ToyOwn>(base)) ToyOwn{};
    own->firstBufferSize = config->firstBufferSize;
    own->domainSymbolCount = config->domainSymbolCount;
    base->GetOutputSize = toySizes;
    base->EncryptInit = toyInit;
    base->EncryptUpdate = toyEncrypt;
    base->WrapSymKey = CorxWrapKeyError;
    base->DecryptInit = toyInit;
    base->DecryptUpdate = toyDecrypt;
    base->UnwrapSymKey = CorxUnwrapKeyError;
    base->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    if (int status = CorxInstallClassCtx(*object, ZK_ALG_CLASS_CIPHER, base, CorxFPECipherClassCtxDestroy);
        status != 0) {
        CorxFPECipherClassCtxDestroy(*object, base);
        return status;
    }
    (*object)->subtype = config->subtype;
    (*object)->variant = 0x11;
    if (config->packing == nullptr)
        return 0;
    ZkFPEPackingInfo packing{config->packingInfo, fpeCtxOf(base)};
    return config->packing(*object, &packing, ZK_SEL_PACKING_SCHEME);
}

namespace {

int chooseDestroy(ZkObject *object, void *classCtx) {
    auto *own = fpeCipherOwnOf<CorxFPEChooseOwnHead>(static_cast<CorxCipherClassCtx *>(classCtx));
    for (ZkAlgorithmObject *&member : own->members)
        ZkDestroyAlgorithmObject(&member);
    return CorxFPECipherClassCtxDestroy(object, classCtx);
}

} // namespace

int toyFPEChooseImpl(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET || info == nullptr)
        return ZK_ERROR_INVALID_TYPE;
    auto **members = static_cast<ZkAlgorithmObject **>(info);
    CorxCipherClassCtx *base = nullptr;
    if (int status = CorxAllocFPECipherClassCtx(*object, sizeof(CorxFPEChooseOwnHead), 1, 1, 0, &base);
        status != 0)
        return status;
    auto *own = fpeCipherOwnOf<CorxFPEChooseOwnHead>(base);
    own->blockLength = 16;
    for (int i = 0; i < 3; ++i) {
        own->members[i] = members[i];
        members[i] = nullptr;
    }
    base->GetOutputSize = toySizes;
    base->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    if (int status = CorxInstallClassCtx(*object, ZK_ALG_CLASS_CIPHER, base, chooseDestroy); status != 0) {
        chooseDestroy(*object, base);
        return status;
    }
    (*object)->subtype = ZK_CIPHER_SUBTYPE_FPE_CHOOSE;
    (*object)->variant = 0x92;
    return 0;
}

ToyFPEStats *toyFPEStats(ZkAlgorithmObject *object) { return &ownOf(object)->stats; }

void toyFPESetShift(ZkAlgorithmObject *object, std::uint32_t shift) { ownOf(object)->shift = shift; }

ZkFPERangeList *OwnedRangeList::get() {
    list.ranges = ranges.empty() ? nullptr : ranges.data();
    return &list;
}

namespace {

std::vector<ZkFPERange> parseGroup(const std::string &text) {
    std::vector<ZkFPERange> runs;
    if (text == "-")
        return runs;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string run = text.substr(at, comma - at);
        unsigned first = 0, last = 0, index = 0, radix = 0, zero = 0;
        if (std::sscanf(run.c_str(), "%u-%u@%u/%u/%u", &first, &last, &index, &radix, &zero) != 5) {
            ADD_FAILURE() << "malformed run " << run;
            return runs;
        }
        const std::uint32_t offset = first - index;
        runs.push_back(ZkFPERange{first, last, index, last - offset, offset, zero, radix});
        at = comma + 1;
    }
    return runs;
}

} // namespace

OwnedRangeList parseRangeList(const std::vector<std::string> &fields, std::size_t first) {
    OwnedRangeList owned;
    if (fields.size() < first + 5) {
        ADD_FAILURE() << "range list needs five fields";
        return owned;
    }
    const auto a = parseGroup(fields[first + 2]);
    const auto b = parseGroup(fields[first + 3]);
    const auto c = parseGroup(fields[first + 4]);
    owned.ranges = a;
    owned.ranges.insert(owned.ranges.end(), b.begin(), b.end());
    owned.ranges.insert(owned.ranges.end(), c.begin(), c.end());
    owned.list.inputRangeCount = static_cast<ZkU32>(a.size());
    owned.list.rangeKind = static_cast<ZkU32>(std::stoul(fields[first]));
    owned.list.rangeFlags = static_cast<ZkU32>(std::stoul(fields[first + 1], nullptr, 16));
    owned.list.finalRangeCount = static_cast<ZkU32>(b.size());
    owned.list.otherRangeCount = static_cast<ZkU32>(c.size());
    owned.get();
    return owned;
}

} // namespace qbr::toy
