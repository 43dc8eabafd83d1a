// bench_tarnix2.cpp - the version-2 secure file: write and read of 1 MiB
// and 100 MiB in 64 KiB calls (one P-256 signer, one BF recipient; the
// reader holds the recipient's private key, derived once from the
// district's master secret as a stored key would be), next to bare EVP
// AES-128-CBC encryption or decryption plus SHA-256 over the same bytes in
// the same chunks, in the same run.
//
// Compare bytes_per_second of the 100 MiB rows: writer and reader should
// each reach at least 70 % of their bare reference.
#include <benchmark/benchmark.h>

#include "bench_tarnix_setup.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/zk_tarnix.h"

namespace {

using tarnixbench::Bytes;
using tarnixbench::check;
constexpr std::size_t kChunk = 64u << 10;

struct Setup : tarnixbench::BenchSetup {
    Setup() : BenchSetup(100u << 20, true) {}

    // A started version-2 writer for length bytes of data.
    ZkTarnixObject *startWriter(std::uint64_t length, std::uint64_t *total) {
        ZkTarnixObject *file = nullptr;
        check(ZkCreateTarnixObject(ctx, ZkTarnix2ImplWrite, nullptr, &file) == 0, "writer");
        return BenchSetup::startWriter(file, length, total, "bench.bin");
    }

    // Writes length bytes in 64 KiB calls into out (sized to the total).
    std::size_t write(std::size_t length, Bytes &out) {
        std::uint64_t total = 0;
        ZkTarnixObject *file = startWriter(length, &total);
        if (out.size() < total)
            out.resize(static_cast<std::size_t>(total));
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
        return written + got;
    }

    // Reads file in 64 KiB calls; the data bytes handed out.
    std::size_t read(const Bytes &file, Bytes &out) {
        ZkTarnixObject *reader = startReader(ZkTarnix2ImplRead);
        if (out.size() < 4 * kChunk)
            out.resize(4 * kChunk);
        std::size_t at = 0, handed = 0;
        auto step = [&](bool final, std::size_t n) {
            std::size_t used = 0;
            for (;;) {
                ZkU32 consumed = 0, got = 0;
                const int status = final ? ZkTarnixReadFinal(reader, file.data() + at + used, ZkU32(n - used),
                                                             &consumed, out.data(), ZkU32(out.size()), &got)
                                         : ZkTarnixReadUpdate(reader, file.data() + at + used, ZkU32(n - used),
                                                              &consumed, out.data(), ZkU32(out.size()), &got);
                used += consumed;
                if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                    out.resize(std::max<std::size_t>(got, out.size() * 2));
                    continue;
                }
                check(status == 0, "read");
                handed += got;
                if (final || used == n)
                    break;
            }
            at += n;
        };
        while (file.size() - at > kChunk)
            step(false, kChunk);
        step(true, file.size() - at);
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
    Bytes out;
    setup().write(length, out);
    files.emplace_back(length, std::move(out));
    return files.back().second;
}

void BM_Tarnix2Write(benchmark::State &state) {
    Setup &s = setup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    // The output buffer is made (and its pages touched) before the clock runs.
    Bytes out(length + (64u << 10), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.write(length, out));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_Tarnix2Write)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tarnix2Read(benchmark::State &state) {
    Setup &s = setup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    const Bytes &file = fileOf(length);
    Bytes out(4 * kChunk, 0);
    for (auto _ : state)
        check(s.read(file, out) == length, "data length");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_Tarnix2Read)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The references: AES-128-CBC over the data and SHA-256 over the clear
// bytes, chunk by chunk, encrypting (write) or decrypting (read).
void bare(benchmark::State &state, bool encrypt) {
    Setup &s = setup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_MD *sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    check(aes != nullptr && sha != nullptr, "EVP fetch");
    unsigned char key[16] = {1}, iv[16] = {2}, digest[32];
    Bytes out(kChunk + 32);
    for (auto _ : state) {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        EVP_MD_CTX *d = EVP_MD_CTX_new();
        check(c != nullptr && d != nullptr && EVP_CipherInit_ex(c, aes, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(c, encrypt ? 1 : 0) == 1 && EVP_DigestInit_ex(d, sha, nullptr) == 1,
              "EVP init");
        int n = 0;
        for (std::size_t at = 0; at < length; at += kChunk) {
            const int chunk = static_cast<int>(std::min(kChunk, length - at));
            const unsigned char *in = s.data.data() + at;
            if (encrypt)
                check(EVP_DigestUpdate(d, in, static_cast<std::size_t>(chunk)) == 1, "digest");
            check(EVP_CipherUpdate(c, out.data(), &n, in, chunk) == 1, "cipher");
            if (!encrypt)
                check(EVP_DigestUpdate(d, out.data(), static_cast<std::size_t>(n)) == 1, "digest");
        }
        unsigned int dl = 0;
        check(EVP_CipherFinal_ex(c, out.data(), &n) == 1 && EVP_DigestFinal_ex(d, digest, &dl) == 1, "EVP final");
        benchmark::DoNotOptimize(out.data());
        EVP_CIPHER_CTX_free(c);
        EVP_MD_CTX_free(d);
    }
    EVP_CIPHER_free(aes);
    EVP_MD_free(sha);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
void BM_BareAes128CbcEncryptSha256(benchmark::State &state) { bare(state, true); }
void BM_BareAes128CbcDecryptSha256(benchmark::State &state) { bare(state, false); }
BENCHMARK(BM_BareAes128CbcEncryptSha256)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareAes128CbcDecryptSha256)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
