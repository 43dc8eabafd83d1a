// localtest_support.h - what the local test transport's tests share: a
// directory of files written by tools/make-ksinfo (once per process, with
// fixed master keys), a library context with the contexts the transport
// needs, and the transport itself.
//
// On Windows (the cross-build's tests under wine) the generator's files
// come from the ctest fixture only (tools/make-ksinfo is a Linux program),
// temporary directories lie under the system's temporary directory, and
// HMAC-SHA-256 is OpenSSL's in-process instead of the command line's.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <process.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quiblumo/quiblumo.h"
#ifdef _WIN32
#include "quiblumo/zk_win32.h"
#endif
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace qbr::test::localtest {

using Bytes = std::vector<unsigned char>;

// The master keys given to the generator, items 22 to 26 (hex), from
// tests/data/localtest/master_keys.txt.
inline std::string masterKeyHex(int item) {
    for (const qbr::test::DataLine &line : qbr::test::readDataFile("localtest/master_keys.txt"))
        if (line.fields.size() == 2 && line.fields[0] == std::to_string(item))
            return line.fields[1];
    return {};
}

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private directory, removed with what it holds.
#ifdef _WIN32
class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> count{0};
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; attempt < 100 && path_.empty() && !error; ++attempt) {
            const std::filesystem::path candidate =
                base / ("qbr-localtest-" + std::to_string(::_getpid()) + "-" + std::to_string(++count));
            if (std::filesystem::create_directory(candidate, error))
                path_ = candidate.u8string();
        }
    }
    ~TempDir() {
        std::error_code error;
        if (!path_.empty())
            std::filesystem::remove_all(std::filesystem::u8path(path_), error);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
#else
class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qbr-localtest-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr)
            path_ = buffer.data();
    }
    ~TempDir() {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

#endif

// A generator's directory for district localtest.qro#1: fixture (the one a
// ctest fixture made) when it holds the files, else one made here with the
// options given.
inline std::string generatorDir(const TempDir &dir, const char *fixture, const std::string &options) {
    struct stat info {};
    if (fixture != nullptr && ::stat((std::string(fixture) + "/ksinfo.localtest.qro.txt").c_str(), &info) == 0)
        return fixture;
    const std::string out = dir.file("ks");
    std::string command =
        "sh '" + std::string(QBR_TEST_DATA_DIR) + "/../../tools/make-ksinfo' " + options + " -o '" + out + "'";
    for (int item = 22; item <= 26; ++item)
        command += " -k " + std::to_string(item) + "=" + masterKeyHex(item);
    command += " >/dev/null 2>&1";
    int status = 0;
    qbr::test::runCommand(command, status);
    return status == 0 ? out : std::string();
}

// With the master secrets of every size (make-ksinfo -x): the fixture's
// QBR_LOCALTEST_KSINFO_LARGE_DIR, else made once per process.
inline const std::string &generatedLargeDir() {
    static TempDir dir;
#ifdef QBR_LOCALTEST_KSINFO_LARGE_DIR
    static const std::string made = generatorDir(dir, QBR_LOCALTEST_KSINFO_LARGE_DIR, "-x");
#else
    static const std::string made = generatorDir(dir, nullptr, "-x");
#endif
    return made;
}

// The generator's directory for district localtest.qro#1: the one the
// ctest fixture made (QBR_LOCALTEST_KSINFO_DIR), else one made here once
// per process.
inline const std::string &generatedDir() {
    static TempDir dir;
    static std::string made = []() -> std::string {
#ifdef QBR_LOCALTEST_KSINFO_DIR
        struct stat info {};
        const std::string fixture = QBR_LOCALTEST_KSINFO_DIR;
        if (::stat((fixture + "/ksinfo.localtest.qro.txt").c_str(), &info) == 0)
            return fixture;
#endif
        const std::string out = dir.file("ks");
        std::string command = "sh '" + std::string(QBR_TEST_DATA_DIR) + "/../../tools/make-ksinfo' -o '" + out + "'";
        for (int item = 22; item <= 26; ++item)
            command += " -k " + std::to_string(item) + "=" + masterKeyHex(item);
        command += " >/dev/null 2>&1";
        int status = 0;
        qbr::test::runCommand(command, status);
        if (status != 0)
            return std::string();
        return out;
    }();
    return made;
}

// The platform's file provider: the one that can tell who may write the
// transport's files.
#ifdef _WIN32
inline ZkFileImpl platformFileImpl() { return ZkFileImplWin32; }
#else
inline ZkFileImpl platformFileImpl() { return ZkFileImplPOSIX; }
#endif

// A library context with a multiple-precision context, the platform's
// file context and a random object loaded.
class LocalContext {
public:
    explicit LocalContext(bool withErrors = true, ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(withErrors, memory) {
        ZkMpIntCtx *mp = nullptr;
        ZkFileCtx *files = nullptr;
        ZkRandomObject *random = nullptr;
        if (ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp) != 0 ||
            ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp) != 0 ||
            ZkCreateFileCtx(ctx(), platformFileImpl(), nullptr, &files) != 0 ||
            ZkSetLibCtxParam(ctx(), ZkLibCtxParamFileCtx, files) != 0 ||
            ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random) != 0 ||
            ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, random) != 0)
            ADD_FAILURE() << "no support contexts";
        ZkDestroyMpIntCtx(&mp);
        ZkDestroyFileCtx(&files);
        ZkDestroyRandomObject(&random);
    }
    ~LocalContext() {
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, nullptr);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamFileCtx, nullptr);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr);
    }
    ZkLibCtx *ctx() const { return tc_.ctx(); }
    const TestContext &tc() const { return tc_; }

private:
    TestContext tc_;
};

// A local test transport over directory (NULL district: the default).
struct Transport {
    ZkTransportCtx *t = nullptr;
    int status = 0;
    Transport(ZkLibCtx *ctx, const std::string &directory, const char *district = nullptr) {
        ZkLocalTestInfo info{directory.c_str(), district, nullptr, nullptr};
        status = ZkCreateTransportCtx(ctx, ZkTransportImplLocalTest, &info, &t);
    }
    ~Transport() { ZkDestroyTransportCtx(&t); }
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;
};

// HMAC-SHA-256 of data under the hex key, by the openssl command line
// (on Windows: by OpenSSL's HMAC in this process).
inline Bytes opensslHmac(const std::string &hexKey, const Bytes &data) {
#ifdef _WIN32
    const Bytes key = qbr::test::fromHex(hexKey);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac, &length) ==
        nullptr)
        return {};
    return Bytes(mac, mac + length);
#else
    qbr::test::TempFile in;
    qbr::test::TempFile out;
    if (in.path().empty() || out.path().empty() || !qbr::test::writeFile(in.path(), data))
        return {};
    int status = 0;
    qbr::test::runCommand("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hexKey + " -binary -out '" + out.path() +
                              "' '" + in.path() + "' 2>/dev/null",
                          status);
    if (status != 0)
        return {};
    return qbr::test::readFile(out.path());
#endif
}

} // namespace qbr::test::localtest
