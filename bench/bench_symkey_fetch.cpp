// bench_symkey_fetch.cpp - a symmetric key fetched from the loopback key
// server by ZkObtainSymmetricKey (server only, nothing stored) with the
// easy handle kept in the library context's connection cache, next to the
// bare key-request round trip over the same kept handle.  The difference
// is the protocol's own work: the identity's request document, the answer
// read and checked, the key loaded.  CPU time is the calling thread's; the
// key server runs in a process of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/ibe/curl/transport_curl.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_connection_cache.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_symkey.h"
#include "quiblumo/zk_transport_curl.h"

#include "symkey_bench_support.h"

namespace {

// Starts the loopback key server (when none answers) and stops it at exit.
class Server {
public:
    Server() {
        if (std::system("python3 " QBR_KEYSERVER_CTL " ensure " QBR_KEYSERVER_DIR " --lifetime 600 > /dev/null") != 0)
            return;
        std::ifstream file(QBR_KEYSERVER_DIR "/ports");
        std::string line;
        while (std::getline(file, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos)
                ports_[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
    }
    ~Server() {
        if (std::system("python3 " QBR_KEYSERVER_CTL " stop " QBR_KEYSERVER_DIR " > /dev/null") != 0) {
        }
    }
    int port() const { return ports_.count("good") != 0 ? ports_.at("good") : 0; }
    std::string trust() const { return "file:" QBR_KEYSERVER_DIR "/certs/ca.pem"; }

private:
    std::map<std::string, int> ports_;
};

Server &server() {
    static Server s;
    return s;
}

struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkTransportCtx *transport = nullptr;
    ZkConnectionCacheCtx *cache = nullptr;
    ZkIdentityObject *identity = nullptr;
    std::vector<ZkDerCoder> coders = {ZkDerCoderAES128CBC};
    std::string trust;
    std::string host;
    bool ok = false;

    Setup() {
        trust = server().trust();
        host = "keys.d1.localhost:" + std::to_string(server().port());
        if (server().port() == 0 || (ctx = qbr::bench::makeSymKeyBenchContext()) == nullptr)
            return;
        if (ZkCreateConnectionCacheCtx(ctx, ZkConnectionCacheCtxImplBasic, nullptr, &cache) != 0 ||
            ZkSetLibCtxParam(ctx, ZkLibCtxParamConnectionCacheCtx, cache) != 0)
            return;
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ZkUserPassInfo pair{"user", "password"};
        if (ZkCreateTransportCtx(ctx, ZkTransportImplHttpsCurl, &info, &transport) != 0 ||
            ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair) != 0)
            return;
        if (!qbr::bench::makeSymKeyBenchIdentity(ctx, "d1.localhost#5", qbr::district::kParamKindAesCbc,
                                                  ZK_ID_ALG_AES_CBC, "symkey-key-16-bench@d1.localhost", host,
                                                  &identity))
            return;
        ok = fetch(); // the handle is made and kept here
    }
    ~Setup() {
        ZkDestroyIdentityObject(&identity);
        ZkDestroyTransportCtx(&transport);
        if (ctx != nullptr) {
            ZkSetLibCtxParam(ctx, ZkLibCtxParamConnectionCacheCtx, nullptr);
            ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, nullptr);
            ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, nullptr);
        }
        ZkDestroyConnectionCacheCtx(&cache);
        ZkDestroyLibCtx(&ctx);
    }

    // Server only, nothing stored: every call is one key request.
    bool fetch() {
        ZkKeyObject *key = nullptr;
        ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key);
        const int status =
            ZkObtainSymmetricKey(identity, nullptr, 0x6, coders.data(), 1, nullptr, nullptr, transport, key);
        ZkDestroyKeyObject(&key);
        return status == 0;
    }

    bool bareRoundTrip() {
        const std::string url = "https://" + host + "/v1/enroll?answer=ok";
        CorxHttpRequest request{nullptr, "request=%3CkeyRequest%2F%3E&kind=symmetric"};
        CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &request, transport};
        char *body = nullptr;
        std::uint32_t http = 0;
        const int status = curlDoHTTP(&method, &body, &http, url.c_str(), nullptr, trust.c_str(), 5000, nullptr);
        void *block = body;
        ZkFree(ctx, &block);
        return status == 0 && http == 200;
    }
};

void BM_ObtainSymmetricKeyLoopbackFetch(benchmark::State &state) {
    Setup s;
    if (!s.ok) {
        state.SkipWithError("no key from the loopback key server");
        return;
    }
    for (auto _ : state)
        if (!s.fetch()) {
            state.SkipWithError("fetch failed");
            break;
        }
}
BENCHMARK(BM_ObtainSymmetricKeyLoopbackFetch)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_BareKeyRequestReusedHandle(benchmark::State &state) {
    Setup s;
    if (!s.ok || !s.bareRoundTrip()) {
        state.SkipWithError("no answer from the loopback key server");
        return;
    }
    for (auto _ : state)
        if (!s.bareRoundTrip()) {
            state.SkipWithError("exchange failed");
            break;
        }
}
BENCHMARK(BM_BareKeyRequestReusedHandle)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
