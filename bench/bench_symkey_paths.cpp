// bench_symkey_paths.cpp - the symmetric key of an identity through
// ZkObtainSymmetricKey from a file store, next to the bare authenticated
// retrieval of the same entry from that store; and an FPE identity init
// plus one protect, next to the key init under the same key plus one
// protect.  The key download is a scripted slot (no network): the first
// call stores the key, every measured call finds it.  Compare the rows of
// one pair from the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_symkey.h"
#include "quiblumo/zk_transport_curl.h"

#include "symkey_bench_support.h"

namespace {

// The one AES key behind both FPE rows: scriptedDownload hands it out as the identity's key and
// BM_FpeKeyInitAndProtect loads it directly, so the two rows differ in how the key is reached and
// not in the key.
unsigned char gKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Has the signature of the transport's DownloadSymmetricKey slot. The key type comes from
// request->keyParam, so the same function serves the AES and the FPE identities, and the status of
// the set call is passed on as the download's result.
int scriptedDownload(ZkTransportCtx *, ZkIdentityObject *, ZkSymKeyRequest *request, ZkPolicyCtx *, ZkStorageCtx *,
                     ZkKeyObject *key, std::uint32_t) {
    // The caller's key object is emptied first, so that it holds nothing but gKey afterwards.
    CorxClearKeyObject(key);
    ZkItem item{gKey, 16};
    return ZkSetKeyParam(key, request->keyParam, &item);
}

// A context with random object, a file store (in a fresh directory) or a
// memory store, an HTTPS transport whose key download is scripted, and one
// identity of algorithm in a district serving it; its key already stored.
struct Setup {
    // Every pointer starts null because the constructor gives up by plain return: the object then
    // counts as constructed, and the destructor still runs over whatever was made so far.
    ZkLibCtx *ctx = nullptr;
    ZkStorageCtx *storage = nullptr;
    ZkTransportCtx *transport = nullptr;
    ZkIdentityObject *identity = nullptr;
    ZkFileCtx *file = nullptr;
    std::vector<ZkDerCoder> coders = {ZkDerCoderAES128CBC, ZkDerCoderFPEChoose};
    std::string directory;
    // Stays false on every early return; only the last step of the constructor can set it, so each
    // benchmark must test it before using the other members.
    bool ok = false;

    // algorithm and paramKind describe the same algorithm, once for the identity and once for the
    // district, so they have to be passed as a matching pair.
    Setup(bool fileStore, ZkU32 algorithm, std::uint32_t paramKind) {
        if ((ctx = qbr::bench::makeSymKeyBenchContext()) == nullptr)
            return;
        if (ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &storage) != 0)
            return;
        if (fileStore) {
            // mkdtemp writes the chosen name over the X characters, so this must be a writable
            // array and not a pointer to a literal.
            char pattern[] = "/tmp/qbr-bench-symkey-XXXXXX";
            if (mkdtemp(pattern) == nullptr)
                return;
            // Set only once the directory exists; the destructor takes a non-empty name as the
            // sign that there is something to remove.
            directory = pattern;
            if (ZkCreateFileCtx(ctx, ZkFileImplPOSIX, nullptr, &file) != 0)
                return;
            const std::string root = directory + "/store";
            // info only points at root's characters, so root has to live through the
            // ZkAddStorageProvider call.
            ZkStorageFileInfo info{file, root.c_str(), nullptr};
            if (ZkAddStorageProvider(storage, ZkStorageFile, &info) != 0)
                return;
        } else if (ZkAddStorageProvider(storage, ZkStorageMemory, nullptr) != 0) {
            return;
        }
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, "dir:/nonexistent"};
        ZkUserPassInfo pair{"user", "password"};
        if (ZkCreateTransportCtx(ctx, ZkTransportImplHttpsCurl, &info, &transport) != 0 ||
            ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair) != 0)
            return;
        // This must come before the first ZkObtainSymmetricKey below, which would otherwise go out
        // through the curl download.
        transport->DownloadSymmetricKey = scriptedDownload;
        if (!qbr::bench::makeSymKeyBenchIdentity(ctx, "bench.localhost#1", paramKind, algorithm, "bench", "",
                                                  &identity))
            return;
        ZkKeyObject *key = nullptr;
        ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key);
        // The key returned here is thrown away. What counts is the entry the call leaves in
        // storage, which the measured calls then find.
        ok = ZkObtainSymmetricKey(identity, nullptr, 0, coders.data(), ZkU32(coders.size()), nullptr, storage,
                                  transport, key) == 0;
        ZkDestroyKeyObject(&key);
    }
    ~Setup() {
        // Users go before what they use: the storage context before the file context its provider
        // was given, and the library context last.
        ZkDestroyIdentityObject(&identity);
        ZkDestroyTransportCtx(&transport);
        ZkDestroyStorageCtx(&storage);
        ZkDestroyFileCtx(&file);
        // ctx is null when makeSymKeyBenchContext failed, and then there is no context to clear
        // parameters on.
        if (ctx != nullptr) {
            ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, nullptr);
            ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, nullptr);
            ZkDestroyLibCtx(&ctx);
        }
        // Empty for a memory store or when mkdtemp failed. The removal waits until the storage and
        // file contexts are gone.
        if (!directory.empty()) {
            const std::string command = "rm -rf '" + directory + "'";
            if (std::system(command.c_str()) != 0) {
            }
        }
    }
};

void BM_ObtainSymmetricKeyFileHit(benchmark::State &state) {
    Setup s(true, ZK_ID_ALG_AES_CBC, qbr::district::kParamKindAesCbc);
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    ZkKeyObject *key = nullptr;
    ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key);
    for (auto _ : state) {
        // The clear is inside the loop here and in BM_BareFileRetrieveEntry alike, so its cost
        // drops out when the two rows are compared.
        CorxClearKeyObject(key);
        if (ZkObtainSymmetricKey(s.identity, nullptr, 0, s.coders.data(), ZkU32(s.coders.size()), nullptr, s.storage,
                                 s.transport, key) != 0) {
            // SkipWithError only marks the run as failed and does not leave the loop, hence the
            // break.
            state.SkipWithError("obtain failed");
            break;
        }
    }
    ZkDestroyKeyObject(&key);
}
BENCHMARK(BM_ObtainSymmetricKeyFileHit);

// Uses the same set-up as BM_ObtainSymmetricKeyFileHit but asks the storage for the entry
// directly, so the gap between the rows is what ZkObtainSymmetricKey adds around the retrieval.
void BM_BareFileRetrieveEntry(benchmark::State &state) {
    Setup s(true, ZK_ID_ALG_AES_CBC, qbr::district::kParamKindAesCbc);
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    ZkKeyObject *key = nullptr;
    ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key);
    ZkTime when{};
    for (auto _ : state) {
        CorxClearKeyObject(key);
        if (ZkRetrieveEntryAuthenticated(s.ctx, s.storage, s.transport, 9, 0, s.identity, key, &when) != 0) {
            state.SkipWithError("retrieve failed");
            break;
        }
    }
    ZkDestroyKeyObject(&key);
}
BENCHMARK(BM_BareFileRetrieveEntry);

// One protect of a short value after the init.
bool protectOnce(ZkFPEObject *fpe) {
    static const unsigned char kValue[] = "Account 20261215";
    unsigned char out[64];
    ZkU32 length = 0;
    // sizeof kValue counts the terminating zero, so 17 - 1 = 16 characters are protected.
    const int status = ZkFPEncrypt(fpe, nullptr, nullptr, 0, kValue, ZkU32(sizeof kValue - 1), out, sizeof out, &length);
    benchmark::DoNotOptimize(out);
    return status == 0;
}

// Takes the memory store, so finding the identity's key costs no file access. One FPE object is
// initialised anew in each iteration; its creation is not measured.
void BM_FpeIdentityInitAndProtect(benchmark::State &state) {
    Setup s(false, ZK_ID_ALG_FPE, qbr::district::kParamKindFpe);
    ZkFPEObject *fpe = nullptr;
    if (!s.ok || ZkCreateFPEObject(s.ctx, ZkFPEImplLettersNumbers, nullptr, &fpe) != 0) {
        state.SkipWithError("set-up failed");
        ZkDestroyFPEObject(&fpe);
        return;
    }
    for (auto _ : state) {
        if (ZkFPEncryptInit(fpe, s.identity, nullptr, nullptr, nullptr, s.storage, s.transport, s.coders.data(),
                            ZkU32(s.coders.size())) != 0 ||
            !protectOnce(fpe)) {
            state.SkipWithError("init or protect failed");
            break;
        }
    }
    ZkDestroyFPEObject(&fpe);
}
BENCHMARK(BM_FpeIdentityInitAndProtect);

void BM_FpeKeyInitAndProtect(benchmark::State &state) {
    Setup s(false, ZK_ID_ALG_FPE, qbr::district::kParamKindFpe);
    ZkFPEObject *fpe = nullptr;
    ZkKeyObject *key = nullptr;
    ZkItem item{gKey, 16};
    // The conditions stop at the first failure, and every outcome runs on to the destroy calls at
    // the end; an object that was not reached is still null there.
    if (!s.ok || ZkCreateFPEObject(s.ctx, ZkFPEImplLettersNumbers, nullptr, &fpe) != 0 ||
        ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key) != 0 ||
        ZkSetKeyParam(key, ZkKeyParamAES, &item) != 0) {
        state.SkipWithError("set-up failed");
    } else {
        for (auto _ : state) {
            if (ZkFPEncryptInitKey(fpe, ZK_FPE_ALG_FPE_CHOOSE, key, 0, nullptr, nullptr, s.coders.data(),
                                   ZkU32(s.coders.size())) != 0 ||
                !protectOnce(fpe)) {
                state.SkipWithError("init or protect failed");
                break;
            }
        }
    }
    // Both objects must go before s leaves scope, because its destructor destroys the library
    // context they were made in.
    ZkDestroyKeyObject(&key);
    ZkDestroyFPEObject(&fpe);
}
BENCHMARK(BM_FpeKeyInitAndProtect);

} // namespace
