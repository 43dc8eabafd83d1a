// tarnix_bench.cpp - the Lumo secure-file calls on files of 1 MiB and
// 100 MiB: QxCreateTarnix and QxReadTarnix (version 1: one BF recipient,
// a DSA signer with SHA-1) next to a loop that reads the same file in
// 16 KiB chunks through bare EVP AES-128-CBC plus SHA-1 and writes the
// result, in the same run.  Keys: the local test transport over files
// tools/make-ksinfo writes afresh (its district, BF parameters and private
// keys), the sender's key and certificate made by the openssl command line
// and kept in the memory store.
//
// Compare bytes_per_second of the 100 MiB rows: each call should reach at
// least 70 % of its loop.  The 1 MiB rows show the fixed cost of a file
// (identities, key wrap and unwrap, signing and verification).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "unit/lumo_tarnix_support.h"

namespace {

using namespace lumotarnix;

constexpr std::size_t kChunk = 16384;

void check(bool ok, const char *what) {
    if (!ok)
        throw std::runtime_error(what);
}

struct Setup {
    std::unique_ptr<Lumo> lumo;
    ZkCertVerifyCtx *vctx = nullptr;
    TempDir work;
    std::string ksinfo;
    Setup() {
        ksinfo = work.file("ks");
        check(std::system(("sh '" QBR_SOURCE_DIR "/tools/make-ksinfo' -o '" + ksinfo + "' >/dev/null 2>&1").c_str()) ==
                  0,
              "tools/make-ksinfo");
        QxInternalSetLocalTestParams(const_cast<char *>(ksinfo.c_str()), nullptr);
        const std::string policy = std::string(QBR_SOURCE_DIR) + "/tests/data/lumo_tarnix/policy.xml";
        lumo = std::make_unique<Lumo>(kFlags, CHARACTER_SET_ASCII, policy.c_str(), nullptr, nullptr);
        check(lumo->status == 0, "Lumo context");
        check(material().ok, "openssl material");
        check(prepareContext(lumo->ctx, true, &vctx), "sender key and trust");
        for (std::size_t mib : {1u, 100u}) {
            std::ofstream f(input(mib), std::ios::binary);
            const Bytes block = payload(1 << 20, static_cast<unsigned>(mib));
            for (std::size_t i = 0; i < mib; ++i)
                f.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(block.size()));
            check(f.good(), "input file");
            check(create(mib) == 0, "first secure file");
        }
    }
    ~Setup() {
        lumo.reset();
        ZkDestroyCertVerifyCtx(&vctx);
    }
    std::string input(std::size_t mib) const { return work.file("in" + std::to_string(mib)); }
    std::string secure(std::size_t mib) const { return work.file("in" + std::to_string(mib) + ".tnx"); }
    std::string output(std::size_t mib) const { return work.file("out" + std::to_string(mib)); }

    int create(std::size_t mib) {
        const char *recipients[] = {kReader};
        char path[512];
        ZkU32 len = 0;
        return QxCreateTarnix(lumo->ctx, TARNIX_VERSION_1, input(mib).c_str(), secure(mib).c_str(), recipients, 1,
                              kSender, kMethod, kSecret, path, sizeof path, &len);
    }
    int read(std::size_t mib) {
        char path[512], signer[128];
        ZkU32 len = 0, reportLen = 0;
        return QxReadTarnix(lumo->ctx, TARNIX_VERSION_1, secure(mib).c_str(), output(mib).c_str(), kReader, 0,
                            kMethod, kSecret, signer, sizeof signer, &reportLen, path, sizeof path, &len);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

// The reference: in 16 KiB chunks, AES-128-CBC (encrypt or decrypt) and
// SHA-1 over the plaintext, the result written to a file.
void loop(const std::string &in, const std::string &out, bool encrypt) {
    static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const unsigned char iv[16] = {0};
    static EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    static EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_MD_CTX *m = EVP_MD_CTX_new();
    check(c != nullptr && m != nullptr && EVP_CipherInit_ex2(c, aes, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_DigestInit_ex(m, sha1, nullptr) == 1,
          "EVP set-up");
    std::FILE *fin = std::fopen(in.c_str(), "rb");
    std::FILE *fout = std::fopen(out.c_str(), "wb");
    check(fin != nullptr && fout != nullptr, "loop files");
    std::vector<unsigned char> chunk(kChunk), result(kChunk + 32);
    int n = 0;
    for (std::size_t got; (got = std::fread(chunk.data(), 1, kChunk, fin)) != 0;) {
        check(EVP_CipherUpdate(c, result.data(), &n, chunk.data(), static_cast<int>(got)) == 1, "cipher");
        check(EVP_DigestUpdate(m, encrypt ? chunk.data() : result.data(), encrypt ? got : std::size_t(n)) == 1,
              "digest");
        check(std::fwrite(result.data(), 1, static_cast<std::size_t>(n), fout) == static_cast<std::size_t>(n),
              "write");
    }
    if (EVP_CipherFinal_ex(c, result.data(), &n) == 1)
        std::fwrite(result.data(), 1, static_cast<std::size_t>(n), fout);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m, digest, &length);
    benchmark::DoNotOptimize(digest);
    std::fclose(fin);
    std::fclose(fout);
    EVP_MD_CTX_free(m);
    EVP_CIPHER_CTX_free(c);
}

void BM_QxCreateTarnix(benchmark::State &state) {
    const auto mib = static_cast<std::size_t>(state.range(0));
    Setup &s = setup();
    for (auto _ : state)
        check(s.create(mib) == 0, "QxCreateTarnix");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(mib << 20));
}

void BM_QxReadTarnix(benchmark::State &state) {
    const auto mib = static_cast<std::size_t>(state.range(0));
    Setup &s = setup();
    check(s.create(mib) == 0, "QxCreateTarnix");
    for (auto _ : state)
        check(s.read(mib) == 0, "QxReadTarnix");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(mib << 20));
}

void BM_LoopEncrypt(benchmark::State &state) {
    const auto mib = static_cast<std::size_t>(state.range(0));
    Setup &s = setup();
    for (auto _ : state)
        loop(s.input(mib), s.work.file("loop.enc"), true);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(mib << 20));
}

void BM_LoopDecrypt(benchmark::State &state) {
    const auto mib = static_cast<std::size_t>(state.range(0));
    Setup &s = setup();
    loop(s.input(mib), s.work.file("loop.enc"), true);
    for (auto _ : state)
        loop(s.work.file("loop.enc"), s.work.file("loop.dec"), false);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(mib << 20));
}

BENCHMARK(BM_QxCreateTarnix)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopEncrypt)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QxReadTarnix)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopDecrypt)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
