// filestore_pbe_fuzz.cpp - file-store files from outside: the password
// store's pass-file decoder, and retrieves over mutated data files of the
// password store and of the plain store.
//
// Input: one control octet, then the file's bytes.  Control bit 0 clear:
// the bytes are a pass file for CorxDecodePBEPassFile.  Bit 0 set: the bytes
// become the data file of one symmetric key, in the password store (bit 1
// clear; its pass file made once, password "fuzz") or in the plain store
// (bit 1 set), and the key is retrieved.
//
// Invariants: the decoder answers 0 or ZK_ERROR_UNKNOWN_BER, and on 0 the
// count lies in 1..10 000 000, the salt is 1 to 64 bytes; a retrieve
// answers a status from the store's list, leaves the key empty on failure,
// and never deletes or changes the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/storage/filestorage/filestore.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_storage.h"

namespace filestore_pbe_fuzz {

namespace {

using namespace qbr::fuzz;

const std::vector<std::uint8_t> kEncoding = {0x30, 0x0d, 0x02, 0x01, 0x04, 0x04, 0x08, 0x74,
                                             0x65, 0x73, 0x74, 0x2e, 0x71, 0x72, 0x6f};

int manager(ZkLibCtx *, void *, ZkU32 reason, unsigned char **old, ZkU32 *oldLength, unsigned char **password,
            ZkU32 *length) {
    static unsigned char text[] = "fuzz";
    if (reason == 0x8000) {
        *old = *password = nullptr;
        return 0;
    }
    *password = text;
    *length = 4;
    if ((reason & 2) != 0) {
        *old = text;
        *oldLength = 4;
    }
    return 0;
}

struct Stores {
    ZkLibCtx *ctx = nullptr;
    ZkFileCtx *file = nullptr;
    ZkStorageCtx *pbe = nullptr;
    ZkStorageCtx *plain = nullptr;
    ZkIdentityObject *id = nullptr;
    std::string pbePath, plainPath;
};

std::string pathOf(ZkStorageCtx *link, std::uint32_t kind) {
    const CorxFileStoreNaming naming = CorxFileStoreNamingOf(link);
    char *path = nullptr;
    std::uint32_t length = 0;
    FUZZ_CHECK(CorxGetFileNameFromValueAlloc(&naming, nullptr, 0, kEncoding.data(),
                                             static_cast<std::uint32_t>(kEncoding.size()), nullptr, 0, kind, &path,
                                             &length) == 0);
    std::string out(path, length);
    void *pointer = path;
    ZkFree(naming.ctx, &pointer);
    return out;
}

Stores &stores() {
    static Stores s = [] {
        Stores made;
        made.ctx = context();
        ZkRandomObject *random = nullptr;
        FUZZ_CHECK(ZkCreateRandomObject(made.ctx, ZkRandomImplAutoSeed, nullptr, &random) == 0);
        FUZZ_CHECK(ZkSetLibCtxParam(made.ctx, ZkLibCtxParamRandomObj, random) == 0);
        ZkDestroyRandomObject(&random);
        ZkMpIntCtx *mp = nullptr;
        FUZZ_CHECK(ZkCreateMpIntCtx(made.ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        FUZZ_CHECK(ZkSetLibCtxParam(made.ctx, ZkLibCtxParamMpCtx, mp) == 0);
        ZkDestroyMpIntCtx(&mp);
        std::string pattern = (std::filesystem::temp_directory_path() / "qbr-fsfuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(&pattern[0]) != nullptr);
        static std::string scratch = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch, ec);
        });
        FUZZ_CHECK(ZkCreateFileCtx(made.ctx, ZkFileImplPOSIX, nullptr, &made.file) == 0);
        const std::string pbeRoot = pattern + "/pbe", plainRoot = pattern + "/plain";
        ZkStorageFileInfo pbeInfo{made.file, pbeRoot.c_str(), nullptr};
        ZkStorageFileInfo plainInfo{made.file, plainRoot.c_str(), nullptr};
        FUZZ_CHECK(ZkCreateStorageCtx(made.ctx, ZkStorageImplBasic, nullptr, &made.pbe) == 0);
        FUZZ_CHECK(ZkAddStorageProvider(made.pbe, ZkStorageFilePassword, &pbeInfo) == 0);
        ZkPasswordManagerInfo info{manager, nullptr, nullptr, nullptr};
        FUZZ_CHECK(ZkSetStorageParam(made.pbe, ZkStorageParamPasswordManager, &info) == 0);
        FUZZ_CHECK(ZkCreateStorageCtx(made.ctx, ZkStorageImplBasic, nullptr, &made.plain) == 0);
        FUZZ_CHECK(ZkAddStorageProvider(made.plain, ZkStorageFile, &plainInfo) == 0);
        FUZZ_CHECK(ZkCreateIdentityObject(made.ctx, ZkIdentityImplBasic, nullptr, &made.id) == 0);
        auto *bytes = static_cast<unsigned char *>(qbr::tableAlloc(made.ctx->memory, 16, 0, __func__, __LINE__));
        std::copy(kEncoding.begin(), kEncoding.end(), bytes);
        made.id->encoding.data = bytes;
        made.id->encoding.len = static_cast<ZkU32>(kEncoding.size());
        made.id->encodedVersion = 1;
        // A real key first: the pass file exists from here on.
        ZkKeyObject *key = nullptr;
        FUZZ_CHECK(ZkCreateKeyObject(made.ctx, ZkKeyImplDefault, nullptr, &key) == 0);
        unsigned char aes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ZkItem item{aes, 16};
        FUZZ_CHECK(ZkSetKeyParam(key, ZkKeyParamAES, &item) == 0);
        FUZZ_CHECK(ZkStoreEntry(made.ctx, 9, made.id, key, made.pbe) == 0);
        ZkDestroyKeyObject(&key);
        made.pbePath = pathOf(made.pbe, 369);
        made.plainPath = pathOf(made.plain, 337);
        std::filesystem::create_directories(std::filesystem::path(made.plainPath).parent_path());
        return made;
    }();
    return s;
}

std::vector<std::uint8_t> readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t control = in.byte();
    const std::vector<std::uint8_t> bytes(in.rest(), in.rest() + in.restSize());
    if ((control & 1) == 0) {
        Exact exact(bytes);
        const std::uint8_t *salt = nullptr, *encrypted = nullptr;
        std::uint32_t saltLength = 0, iterations = 0;
        const int status =
            CorxDecodePBEPassFile(exact.data(), exact.size(), &salt, &saltLength, &iterations, &encrypted);
        FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_UNKNOWN_BER});
        if (status == 0)
            FUZZ_CHECK(iterations >= 1 && iterations <= 10000000 && saltLength >= 1 && saltLength <= 64 &&
                       salt >= exact.data() && encrypted + 32 <= exact.data() + exact.size());
        return 0;
    }
    Stores &s = stores();
    const bool plain = (control & 2) != 0;
    const std::string &path = plain ? s.plainPath : s.pbePath;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ZkKeyObject *key = nullptr;
    FUZZ_CHECK(ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key) == 0);
    const int status = ZkRetrieveEntry(s.ctx, plain ? s.plain : s.pbe, 9, 0, s.id, key, nullptr);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_ENTRY_NOT_FOUND, ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_STORAGE_ENTRY,
                               ZK_ERROR_UNSUPPORTED, ZK_ERROR_INVALID_KEY_OBJ, ZK_ERROR_INVALID_ASSOCIATED_INFO,
                               ZK_ERROR_INVALID_SET, ZK_ERROR_GET_INFO_UNAVAILABLE, ZK_ERROR_INVALID_INPUT_LENGTH,
                               ZK_ERROR_INVALID_KEY_LENGTH, ZK_ERROR_INVALID_ALG_OBJ, ZK_ERROR_INVALID_TYPE});
    ZkDestroyKeyObject(&key);
    FUZZ_CHECK(readAll(path) == bytes); // kept, unchanged
    return 0;
}

} // namespace filestore_pbe_fuzz
