// toy_fpe_cipher.h - a format-preserving cipher for the packer tests.
//
// It is an FPE cipher object as the real ones are (class 0x80, an FPE
// subtype, the FPE context behind its class context, a packer installed at
// creation through the packing-scheme function), but its "encryption" adds a
// fixed shift to the packed value modulo the domain size (0 by default: the
// identity), so that every packer runs through the real drivers and
// parameters before any real FPE cipher exists.  Each ZkEncryptFinal /
// ZkDecryptFinal runs PackData, then UnpackData, once per value.
//
// Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_fpe_packing.h"

namespace qbr::toy {

struct ToyFPECipherInfo {
    ZkFPEPacking packing = nullptr;    // installed at creation (none when NULL)
    void *packingInfo = nullptr;
    std::uint8_t subtype = ZK_CIPHER_SUBTYPE_FFX;
    std::uint32_t firstBufferSize = 1; // value/domain buffer of the first PackData call
    // The symbol count handed to UnpackData: false the input length; true
    // the least n with radix^n above the domain's largest value, the radix
    // taken as the FFX cipher takes it.
    bool domainSymbolCount = false;
};

// What the toy saw in its last value.
struct ToyFPEStats {
    int packCalls = 0;            // PackData calls, retries included
    int tooSmall = 0;             // of them, answered 22
    std::uint32_t outputSymbolCount = 0;
    std::uint32_t bitLength = 0;
    std::uint32_t unpackSymbolCount = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    unsigned char value[512] = {};
    unsigned char domain[512] = {};
};

// (&object, ToyFPECipherInfo *, 560).
int toyFPECipherImpl(ZkAlgorithmObject **object, void *info, ZkU32 selector);

// An FPE-choose shaped object (class 0x80, subtype 25): info is an array of
// three algorithm objects, which it takes over (it destroys them).  It only
// holds them where the choose cipher keeps its members; it encrypts nothing.
int toyFPEChooseImpl(ZkAlgorithmObject **object, void *info, ZkU32 selector);

ToyFPEStats *toyFPEStats(ZkAlgorithmObject *object);

// The shift of later values (encryption adds it, decryption subtracts it).
void toyFPESetShift(ZkAlgorithmObject *object, std::uint32_t shift);

// A range list with its own storage, as the tests' data files write it:
// <kind> <flags hex> <group A> <group B> <group C>, a group '-' or
// comma-separated runs <first>-<last>@<first index>/<radix>/<zero>.
struct OwnedRangeList {
    std::vector<ZkFPERange> ranges;
    ZkFPERangeList list{};

    // The list pointing at ranges (call after copying or moving).
    ZkFPERangeList *get();
};

// Parses fields[first..first+4]; fails the calling test on a malformed line.
OwnedRangeList parseRangeList(const std::vector<std::string> &fields, std::size_t first);

} // namespace qbr::toy
