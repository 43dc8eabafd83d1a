// bench_tarnix_write.cpp - the version-1 secure-file writer: files of
// 1 MiB and 100 MiB written in 64 KiB calls (one P-256 signer, one BF
// recipient whose district parameters are held, so no key server is
// asked), next to bare EVP AES-128-CBC plus SHA-256 over the same bytes in
// the same chunks, in the same run; and an empty file, the fixed cost of
// one file (recipient-info wrap, signature, framing).
//
// Compare bytes_per_second of the 100 MiB rows: the writer should reach at
// least 70 % of the bare reference.  The P-256 key and certificate are made
// by the `openssl` command line when the program starts; the BF parameters
// are generated afresh (512/160).
#include <benchmark/benchmark.h>

#include "bench_tarnix_setup.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_tarnix.h"

namespace {

using tarnixbench::Bytes;
using tarnixbench::check;
constexpr std::size_t kChunk = 64u << 10;

struct Setup : tarnixbench::BenchSetup {
    Setup() : BenchSetup(100u << 20, false) {}

    // One whole file of length bytes of data in chunk-sized calls; its size.
    std::size_t writeFile(std::size_t length, Bytes &out) {
        std::uint64_t total = 0;
        ZkTarnixObject *file = startFileWriter(length, &total);
        // Each call's output goes to one reused buffer, as a caller streaming
        // to a file or socket would hold it (the reference does the same).
        if (out.size() < 2 * kChunk)
            out.resize(2 * kChunk);
        std::size_t at = 0, written = 0;
        while (at < length) {
            const std::size_t n = std::min(kChunk, length - at);
            ZkU32 got = 0;
            check(ZkTarnixWriteUpdate(file, random, data.data() + at, ZkU32(n), out.data(), ZkU32(out.size()), &got) ==
                      0,
                  "update");
            at += n;
            written += got;
        }
        ZkU32 got = 0;
        check(ZkTarnixWriteFinal(file, random, data.data(), 0, out.data(), ZkU32(out.size()), &got) == 0, "final");
        written += got;
        check(written == total, "total length");
        ZkDestroyTarnixObject(&file);
        return written;
    }
};

Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

void BM_TarnixWrite(benchmark::State &state) {
    Setup &s = setup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    Bytes out;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.writeFile(length, out));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_TarnixWrite)->Arg(0)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: AES-128-CBC of the data and SHA-256 over it, chunk by chunk.
void BM_BareAes128CbcSha256(benchmark::State &state) {
    Setup &s = setup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_MD *sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    check(aes != nullptr && sha != nullptr, "EVP fetch");
    unsigned char key[16] = {1}, iv[16] = {2}, digest[32];
    Bytes out(kChunk + 16);
    for (auto _ : state) {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        EVP_MD_CTX *d = EVP_MD_CTX_new();
        check(c != nullptr && d != nullptr && EVP_EncryptInit_ex(c, aes, nullptr, key, iv) == 1 &&
                  EVP_DigestInit_ex(d, sha, nullptr) == 1,
              "EVP init");
        int n = 0;
        for (std::size_t at = 0; at < length; at += kChunk) {
            const int chunk = static_cast<int>(std::min(kChunk, length - at));
            check(EVP_DigestUpdate(d, s.data.data() + at, chunk) == 1, "digest");
            check(EVP_EncryptUpdate(c, out.data(), &n, s.data.data() + at, chunk) == 1, "encrypt");
        }
        unsigned int dl = 0;
        check(EVP_EncryptFinal_ex(c, out.data(), &n) == 1 && EVP_DigestFinal_ex(d, digest, &dl) == 1, "EVP final");
        benchmark::DoNotOptimize(out.data());
        EVP_CIPHER_CTX_free(c);
        EVP_MD_CTX_free(d);
    }
    EVP_CIPHER_free(aes);
    EVP_MD_free(sha);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_BareAes128CbcSha256)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
