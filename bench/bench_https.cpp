// bench_https.cpp - a key-request round trip over loopback HTTPS (HTTP/1.0,
// so every exchange opens a TCP connection): with the easy handle kept in
// the library context's connection cache (its TLS session resumed) next to
// a new handle each time (a full handshake).  CPU time is the calling
// thread's, where libcurl's easy interface does all of the client's work;
// the key server runs in a process of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "qbr-core/ibe/curl/transport_curl.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_connection_cache.h"
#include "quiblumo/zk_transport_curl.h"

namespace {

// Starts the loopback key server (when none answers) and stops it at exit.
class Server {
public:
    Server() {
        std::system("python3 " QBR_KEYSERVER_CTL " ensure " QBR_KEYSERVER_DIR " --lifetime 600 > /dev/null");
        std::ifstream file(QBR_KEYSERVER_DIR "/ports");
        std::string line;
        while (std::getline(file, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos)
                ports_[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
    }
    ~Server() { std::system("python3 " QBR_KEYSERVER_CTL " stop " QBR_KEYSERVER_DIR " > /dev/null"); }
    std::string url(const std::string &path) const {
        return "https://keys.d1.localhost:" + std::to_string(ports_.at("good")) + path;
    }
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
    std::string trust;
    std::string url;

    explicit Setup(bool withCache) {
        trust = server().trust();
        url = server().url("/v1/enroll?answer=ok");
        ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx);
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ZkCreateTransportCtx(ctx, ZkTransportImplHttpsCurl, &info, &transport);
        if (withCache) {
            ZkCreateConnectionCacheCtx(ctx, ZkConnectionCacheCtxImplBasic, nullptr, &cache);
            ZkSetLibCtxParam(ctx, ZkLibCtxParamConnectionCacheCtx, cache);
        }
    }
    ~Setup() {
        ZkDestroyTransportCtx(&transport);
        ZkDestroyConnectionCacheCtx(&cache);
        ZkDestroyLibCtx(&ctx);
    }

    bool roundTrip() {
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

void BM_KeyRequestReusedHandle(benchmark::State &state) {
    Setup setup(true);
    if (!setup.roundTrip()) { // the handle is made and kept here
        state.SkipWithError("no answer from the loopback key server");
        return;
    }
    for (auto _ : state)
        if (!setup.roundTrip()) {
            state.SkipWithError("exchange failed");
            break;
        }
}
BENCHMARK(BM_KeyRequestReusedHandle)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_KeyRequestNewHandle(benchmark::State &state) {
    Setup setup(false);
    for (auto _ : state)
        if (!setup.roundTrip()) {
            state.SkipWithError("exchange failed");
            break;
        }
}
BENCHMARK(BM_KeyRequestNewHandle)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The engine's own work per exchange, without the network and TLS: the
// handle from the cache, the options, the transfer refused at once (a URL
// with no host), the failure recorded, the handle reset and given back.
void BM_EngineWorkWithoutNetwork(benchmark::State &state) {
    Setup setup(true);
    setup.roundTrip(); // a kept handle
    CorxHttpRequest request{nullptr, "request=1"};
    CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &request, setup.transport};
    for (auto _ : state) {
        char *body = nullptr;
        std::uint32_t http = 0;
        benchmark::DoNotOptimize(
            curlDoHTTP(&method, &body, &http, "https://", nullptr, setup.trust.c_str(), 5000, nullptr));
    }
}
BENCHMARK(BM_EngineWorkWithoutNetwork)->Unit(benchmark::kMicrosecond);

} // namespace
