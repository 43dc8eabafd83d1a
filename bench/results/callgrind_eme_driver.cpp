// callgrind_eme_driver.cpp - runs one EME* operation a given number of times,
// for instruction counts under callgrind (not built by CMake).
//
//   transform <bits> <count> [d]   qbr::eme::transform on a value of <bits>
//                                  bits (no tweak), encrypting (d: decrypting)
//   emes <bytes> <count>           AES-EMES: ZkEncryptInit and ZkEncryptFinal
//                                  of a <bytes>-byte message
//   long <bits> <count>            FPE long: CorxCipherReInit and
//                                  ZkEncryptFinal of a <bits>-symbol binary text
//
// Instructions per operation = (Ir of count n + 1 - Ir of count 1) / n, which
// leaves out the set-up:
//   g++ -O3 -std=c++17 -I<tree> -I<tree>/include callgrind_eme_driver.cpp
//       <build>/libqbr_core.a -lssl -lcrypto -lcurl -lpthread -o driver
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null ./driver transform 128 2001
// The same source builds against d8102ea (link -lcrypto -lpthread only).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "qbr-core/crypto/algorithms/fpelong/fpelong.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_aesemes.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_fpelong.h"

namespace {

const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

int transformLoop(std::uint32_t bits, long count, bool encrypting) {
    qbr::eme::Keys keys;
    if (qbr::eme::deriveKeys(keys, kKey, 16, nullptr, 0, !encrypting) != 0)
        return 1;
    std::vector<unsigned char> w((bits + 7) / 8, 0x5a);
    if (bits % 8 != 0)
        w.back() = static_cast<unsigned char>(w.back() & (0xFF << (8 - bits % 8)));
    for (long i = 0; i < count; ++i)
        if (qbr::eme::transform(keys, encrypting, nullptr, w.data(), bits) != 0)
            return 2;
    std::printf("%02x\n", w[0]);
    EVP_CIPHER_CTX_free(keys.encrypt);
    EVP_CIPHER_CTX_free(keys.decrypt);
    return 0;
}

int objectLoop(bool emes, std::size_t size, long count) {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkKeyObject *key = nullptr;
    ZkAlgorithmObject *object = nullptr;
    ZkItem item{const_cast<unsigned char *>(kKey), 16};
    if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) != 0 ||
        ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) != 0 ||
        ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) != 0 || ZkSetKeyParam(key, ZkKeyParamAES, &item) != 0)
        return 1;
    std::vector<unsigned char> message(size, 0x5a);
    std::vector<unsigned char> out(size + 64);
    std::string text(size, '0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = (i * 7 + 3) % 5 < 2 ? '1' : '0';
    int status = 0;
    if (emes) {
        ZkAESEMESInfo info{nullptr, 0, 0, mp};
        status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAESEMES, &info, &object);
    } else {
        ZkLRFCInfo info{ZkAlgorithmImplAES, nullptr, ZkAlgorithmImplSHA256, nullptr, ZkFPEPackingASCII, mp, mp,
                        nullptr, 0, 0};
        ZkFPERange binary{48, 49, 0, 1, 48, 48, 2};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &binary};
        status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplFPELongEMES, &info, &object);
        if (status == 0)
            status = ZkSetAlgorithmParam(object, ZkAlgorithmParamFPERangeList, &list);
        if (status == 0)
            status = ZkEncryptInit(object, key);
    }
    for (long i = 0; status == 0 && i < count; ++i) {
        ZkU32 written = 0;
        status = emes ? ZkEncryptInit(object, key) : CorxCipherReInit(object);
        if (status == 0)
            status = ZkEncryptFinal(object, nullptr,
                                    emes ? message.data() : reinterpret_cast<const unsigned char *>(text.data()),
                                    static_cast<ZkU32>(size), out.data(), static_cast<ZkU32>(out.size()), &written);
    }
    std::printf("status %d, %02x\n", status, out[0]);
    ZkDestroyAlgorithmObject(&object);
    ZkDestroyKeyObject(&key);
    ZkDestroyMpIntCtx(&mp);
    ZkDestroyLibCtx(&ctx);
    return status == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4)
        return 64;
    const long count = std::atol(argv[3]);
    if (std::strcmp(argv[1], "transform") == 0)
        return transformLoop(static_cast<std::uint32_t>(std::atol(argv[2])), count, argc < 5 || argv[4][0] != 'd');
    return objectLoop(std::strcmp(argv[1], "emes") == 0, static_cast<std::size_t>(std::atol(argv[2])), count);
}
