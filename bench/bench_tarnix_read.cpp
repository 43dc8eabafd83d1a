// bench_tarnix_read.cpp - the version-1 secure-file reader: files of 1 MiB
// and 100 MiB (written once by our writer: one P-256 signer, one BF
// recipient) read in 64 KiB calls, the recipient's private key held by the
// reader (derived once from the district's master secret, as a stored key
// would be), next to bare EVP AES-128-CBC decryption plus SHA-256 over the
// same bytes in the same chunks, in the same run; an empty file gives the
// fixed cost of one file read (key unwrap, SignedData header and signer
// infos), and the signature check of a read file is measured apart.
//
// Compare bytes_per_second of the 100 MiB rows: the reader should reach at
// least 70 % of the bare reference.
#include <benchmark/benchmark.h>

#include "bench_tarnix_setup.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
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
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_ibe_derive.h"
#include "quiblumo/zk_tarnix.h"

namespace {

using tarnixbench::Bytes;
using tarnixbench::check;
constexpr std::size_t kChunk = 64u << 10;

struct Setup : tarnixbench::BenchSetup {
    Setup() : BenchSetup(100u << 20, true) {}

    // A whole file of length bytes of data, written once.
    Bytes writeWhole(std::size_t length) {
        std::uint64_t total = 0;
        ZkTarnixObject *file = startFileWriter(length, &total);
        Bytes out(static_cast<std::size_t>(total));
        std::size_t at = 0, written = 0;
        while (at < length) {
            const std::size_t n = std::min(kChunk, length - at);
            ZkU32 got = 0;
            check(ZkTarnixWriteUpdate(file, random, data.data() + at, ZkU32(n), out.data() + written,
                                      ZkU32(out.size() - written), &got) == 0,
                  "update");
            at += n;
            written += got;
        }
        ZkU32 got = 0;
        check(ZkTarnixWriteFinal(file, random, data.data(), 0, out.data() + written, ZkU32(out.size() - written),
                                 &got) == 0,
              "final");
        check(written + got == total, "total length");
        ZkDestroyTarnixObject(&file);
        return out;
    }

    // Reads file in calls of chunk bytes; the data bytes handed out.  The
    // reader keeps its object when keep is given (for the signature check).
    std::size_t readFile(const Bytes &file, Bytes &out, ZkTarnixObject **keep = nullptr,
                         std::size_t chunk = kChunk) {
        ZkTarnixObject *reader = startReader(ZkTarnixImplRead);
        if (out.size() < 4 * kChunk)
            out.resize(4 * kChunk);
        std::size_t at = 0, handed = 0;
        while (at < file.size()) {
            const std::size_t n = std::min(chunk, file.size() - at);
            std::size_t used = 0;
            while (used < n) {
                ZkU32 consumed = 0, got = 0;
                const int status = ZkTarnixReadUpdate(reader, file.data() + at + used, ZkU32(n - used), &consumed,
                                                      out.data(), ZkU32(out.size()), &got);
                if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                    out.resize(std::max<std::size_t>(got, out.size() * 2));
                    used += consumed;
                    continue;
                }
                check(status == 0, "read update");
                used += consumed;
                handed += got;
            }
            at += n;
        }
        for (;;) {
            ZkU32 consumed = 0, got = 0;
            const int status = ZkTarnixReadFinal(reader, nullptr, 0, &consumed, out.data(), ZkU32(out.size()), &got);
            if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                out.resize(std::max<std::size_t>(got, out.size() * 2));
                continue;
            }
            check(status == 0, "read final");
            handed += got;
            break;
        }
        if (keep != nullptr)
            *keep = reader;
        else
            ZkDestroyTarnixObject(&reader);
        return handed;
    }
};

Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

const Bytes &fileOf(std::size_t length) {
    static std::vector<std::pair<std::size_t, Bytes>> files;
    for (const auto &f : files)
        if (f.first == length)
            return f.second;
    files.emplace_back(length, setup().writeWhole(length));
    return files.back().second;
}

void BM_TarnixRead(benchmark::State &state) {
    Setup &s = setup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    const Bytes &file = fileOf(length);
    Bytes out;
    for (auto _ : state)
        check(s.readFile(file, out) == length, "data length");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_TarnixRead)->Arg(0)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 16 MiB file read in smaller calls (the argument): the reader's cost per
// call beside the same reference in the same chunks (BM_BareAes128CbcDecrypt
// Sha256Chunks).
void BM_TarnixReadChunks(benchmark::State &state) {
    Setup &s = setup();
    const std::size_t length = 16u << 20;
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    const Bytes &file = fileOf(length);
    Bytes out;
    for (auto _ : state)
        check(s.readFile(file, out, nullptr, chunk) == length, "data length");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_TarnixReadChunks)->Arg(512)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

// The signature check of a file read (the signer's self-signed certificate
// is not trusted: the work is the same, the answer 0).
void BM_TarnixVerify(benchmark::State &state) {
    Setup &s = setup();
    Bytes out;
    ZkTarnixObject *reader = nullptr;
    s.readFile(fileOf(0), out, &reader);
    for (auto _ : state) {
        ZkU32 result = 9;
        check(ZkTarnixVerify(reader, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result) == 0, "verify");
        benchmark::DoNotOptimize(result);
    }
    ZkDestroyTarnixObject(&reader);
}
BENCHMARK(BM_TarnixVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: AES-128-CBC decryption of the data and SHA-256 over it,
// chunk by chunk.
void bareDecryptSha256(benchmark::State &state, std::size_t length, std::size_t chunk) {
    Setup &s = setup();
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_MD *sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    check(aes != nullptr && sha != nullptr, "EVP fetch");
    unsigned char key[16] = {1}, iv[16] = {2}, digest[32];
    Bytes out(chunk + 32);
    for (auto _ : state) {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        EVP_MD_CTX *d = EVP_MD_CTX_new();
        check(c != nullptr && d != nullptr && EVP_DecryptInit_ex(c, aes, nullptr, key, iv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(c, 0) == 1 && EVP_DigestInit_ex(d, sha, nullptr) == 1,
              "EVP init");
        int n = 0;
        for (std::size_t at = 0; at < length; at += chunk) {
            const int part = static_cast<int>(std::min(chunk, length - at));
            check(EVP_DecryptUpdate(c, out.data(), &n, s.data.data() + at, part) == 1, "decrypt");
            check(EVP_DigestUpdate(d, out.data(), static_cast<std::size_t>(n)) == 1, "digest");
        }
        unsigned int dl = 0;
        check(EVP_DecryptFinal_ex(c, out.data(), &n) == 1 && EVP_DigestFinal_ex(d, digest, &dl) == 1, "EVP final");
        benchmark::DoNotOptimize(out.data());
        EVP_CIPHER_CTX_free(c);
        EVP_MD_CTX_free(d);
    }
    EVP_CIPHER_free(aes);
    EVP_MD_free(sha);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
void BM_BareAes128CbcDecryptSha256(benchmark::State &state) {
    bareDecryptSha256(state, static_cast<std::size_t>(state.range(0)), kChunk);
}
BENCHMARK(BM_BareAes128CbcDecryptSha256)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BareAes128CbcDecryptSha256Chunks(benchmark::State &state) {
    bareDecryptSha256(state, 16u << 20, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_BareAes128CbcDecryptSha256Chunks)
    ->Arg(512)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
