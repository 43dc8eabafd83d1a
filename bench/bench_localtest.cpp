// bench_localtest.cpp - the symmetric key of an FPE identity derived by the
// local test transport (HMAC-SHA-256 of the identity's DER under the
// file's master key, loaded into a key object) next to OpenSSL's HMAC()
// over the same bytes under the same key; and the key of the same
// identity taken from a memory store by ZkObtainSymmetricKey (an offline
// store hit: no transport call).  The files come from tools/make-ksinfo,
// run once at start.  Compare the rows of one run.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/localtest/localtest_transport.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_symkey.h"

namespace {

// Sixty-four hex digits, so 32 bytes, 0x40 up to 0x5f. The same string goes to make-ksinfo and to
// the HMAC row, which keeps both rows on one key; change it only here.
constexpr const char kMasterKey[] = "40430e5dc3fb9c6910ede88eff891576d53863a0c6c2fd65c6d3fb1d9638ce8a";

// Reads two digits at a time, so "4041" gives 0x40, 0x41. The bound i + 1 < size drops an odd last
// digit, and std::stoul throws if a pair does not start with a number.
std::vector<unsigned char> fromHex(const std::string &hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// State shared by the three rows. The constructor may stop at any step; ok turns true only at its
// end, and handles not reached stay null, so each row tests ok before touching them.
struct Setup {
    std::string dir;
    ZkLibCtx *ctx = nullptr;
    ZkTransportCtx *transport = nullptr;
    ZkStorageCtx *storage = nullptr;
    ZkIdentityObject *identity = nullptr;
    std::vector<ZkDerCoder> coders = {ZkDerCoderFPEChoose};
    bool ok = false;

    Setup() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qbr-bench-localtest-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        // Set before the script runs, so the destructor removes the temporary directory even when
        // the script fails. The destructor also counts on this suffix being three characters long.
        dir = std::string(pattern) + "/ks";
        const std::string command = "sh '" QBR_SOURCE_DIR "/tools/make-ksinfo' -o '" + dir + "' -k 24=" +
                                    kMasterKey + " >/dev/null 2>&1";
        // The script's output is discarded, so its exit status is the only sign of failure.
        if (std::system(command.c_str()) != 0)
            return;
        if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) != 0)
            return;
        ZkMpIntCtx *mp = nullptr;
        ZkFileCtx *files = nullptr;
        ZkRandomObject *random = nullptr;
        // The && chain stops at the first failure and leaves the later handles null; the destroy
        // calls below run either way.
        bool made = ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0 &&
                    ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp) == 0 &&
                    ZkCreateFileCtx(ctx, ZkFileImplPOSIX, nullptr, &files) == 0 &&
                    ZkSetLibCtxParam(ctx, ZkLibCtxParamFileCtx, files) == 0 &&
                    ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &random) == 0 &&
                    ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random) == 0;
        ZkDestroyMpIntCtx(&mp);
        ZkDestroyFileCtx(&files);
        ZkDestroyRandomObject(&random);
        ZkLocalTestInfo info{dir.c_str(), nullptr, nullptr, nullptr};
        ZkUserPassInfo pair{"bench", "local test"};
        made = made && ZkCreateTransportCtx(ctx, ZkTransportImplLocalTest, &info, &transport) == 0 &&
               ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair) == 0 &&
               ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &storage) == 0 &&
               ZkAddStorageProvider(storage, ZkStorageMemory, nullptr) == 0;
        ZkAppIdInfo app{};
        app.commonName = "cards";
        app.time = ZkTime{2026, 1, 1, 0, 0, 0};
        app.district = "localtest.qro#1";
        app.application = "payments";
        app.algorithm = ZK_ID_ALG_FPE;
        app.keySize = 256;
        ZkU32 length = 0;
        // Asking for the length with no buffer must report "too small"; here that is the success
        // case. The HMAC row reads identity->encoding without encoding anything itself, so it
        // depends on this call having been made.
        made = made && ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &identity) == 0 &&
               ZkSetIdentityParam(identity, ZkIdentityParamAppId, &app) == 0 &&
               ZkEncodeIdentity(identity, ZK_ID_VERSION_DEFAULT, nullptr, storage, transport, nullptr, 0, &length) ==
                   ZK_ERROR_BUFFER_TOO_SMALL;
        ok = made;
    }
    // Everything made from the library context goes before the context itself.
    ~Setup() {
        ZkDestroyIdentityObject(&identity);
        ZkDestroyStorageCtx(&storage);
        ZkDestroyTransportCtx(&transport);
        ZkDestroyLibCtx(&ctx);
        // Cutting three characters turns "/tmp/qbr-bench-localtest-abc123/ks" into its parent, the
        // directory mkdtemp made. An empty dir means mkdtemp failed and there is nothing to
        // remove.
        if (!dir.empty())
            std::system(("rm -rf '" + dir.substr(0, dir.size() - 3) + "'").c_str());
    }
};

// Built on the first call and kept until exit, so the script runs once, however often the
// benchmark library re-enters a row.
Setup &setup() {
    static Setup s;
    return s;
}

// Calls the transport's download function directly, without the storage context. One key object
// serves all iterations, so its clearing is timed but its creation is not.
void BM_LocalTestKeyDerivation(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no local test set-up");
        return;
    }
    ZkKeyObject *key = nullptr;
    ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key);
    ZkSymKeyRequest request{ZkKeyParamAES, ZK_ID_ALG_FPE, 0};
    for (auto _ : state) {
        CorxClearKeyObject(key);
        if (LocalTestDownloadSymmetricKey(s.transport, s.identity, &request, nullptr, nullptr, key, 0) != 0) {
            state.SkipWithError("derivation failed");
            // Leaves the loop instead of returning, so the key is still destroyed.
            break;
        }
    }
    ZkDestroyKeyObject(&key);
}
BENCHMARK(BM_LocalTestKeyDerivation);

void BM_OpenSSLHmacSameBytes(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no local test set-up");
        return;
    }
    // Decoded before the loop, to keep the hex conversion out of the timing.
    const std::vector<unsigned char> master = fromHex(kMasterKey);
    unsigned char mac[32];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(EVP_sha256(), master.data(), int(master.size()), s.identity->encoding.data, s.identity->encoding.len,
             mac, &length);
        benchmark::DoNotOptimize(mac);
    }
}
BENCHMARK(BM_OpenSSLHmacSameBytes);

// The filling call passes flags 0 and the timed ones ZK_OBTAIN_KEY_STORAGE_ONLY; coders, storage
// and transport are the same in both.
void BM_LocalTestStoreHit(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no local test set-up");
        return;
    }
    ZkKeyObject *key = nullptr;
    ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key);
    // The first call downloads and stores; the measured ones hit the store.
    if (ZkObtainSymmetricKey(s.identity, nullptr, 0, s.coders.data(), ZkU32(s.coders.size()), nullptr, s.storage,
                             s.transport, key) != 0) {
        state.SkipWithError("no stored key");
        ZkDestroyKeyObject(&key);
        return;
    }
    for (auto _ : state) {
        // Empties the key filled by the previous call, so each pass loads it afresh; this cost is
        // part of the row, as in the derivation row.
        CorxClearKeyObject(key);
        if (ZkObtainSymmetricKey(s.identity, nullptr, ZK_OBTAIN_KEY_STORAGE_ONLY, s.coders.data(),
                                 ZkU32(s.coders.size()), nullptr, s.storage, s.transport, key) != 0) {
            state.SkipWithError("store hit failed");
            break;
        }
    }
    ZkDestroyKeyObject(&key);
}
BENCHMARK(BM_LocalTestStoreHit);

} // namespace
