// lumo_tarnix_read_fuzz.cpp - secure files from outside through the Lumo
// calls QxGetTarnixAccessList and QxReadTarnix, on a context of the local
// test transport over the generator's files of tests/data/lumo_tarnix/ksinfo
// (tools/make-ksinfo with the master keys of tests/data/localtest and the
// seed lumo-tarnix-fuzz, so that its district is the same in every run and
// the recipients bob and carol of the seeds can open them); the context
// trusts no signer.
// Invariants: the listing writes only whole NUL-terminated names into the
// buffers it reports; a read that fails (other than the output path's 22)
// leaves no output file; no read ever succeeds with a signer report (no
// signer is trusted), a success is an unsigned file with an empty report;
// no temporary file is ever left beside the output.
//
// Input: control octet (bit 0: version 2; bit 1: read as carol), then the
// file.  Seeds: files of the Lumo secure-file tests over the same files,
// written when QBR_LUMO_TARNIX_SEED_DIR names the corpus directory.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/qx_tarnix.h"
#include "support/openssl_cli.h"

namespace lumo_tarnix_read_fuzz {

namespace {

using namespace qbr::fuzz;

constexpr std::size_t kNames = 4;
constexpr std::size_t kNameSize = 64;

struct Setting {
    QjLibCtx *ctx = nullptr;
    std::string dir;
    Setting() {
        static std::string ksinfo = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/ksinfo";
        QxInternalSetLocalTestParams(const_cast<char *>(ksinfo.c_str()), nullptr);
        const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/policy.xml";
        if (QxCreateLibCtx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY,
                           CHARACTER_SET_ASCII, policy.c_str(), nullptr, nullptr, nullptr, &ctx) != 0)
            fail(__FILE__, __LINE__, "no Lumo context over the local test transport");
        char pattern[] = "/tmp/lumo-tarnix-fuzz.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            fail(__FILE__, __LINE__, "no scratch directory");
        dir = pattern;
    }
};

Setting &setting() {
    static Setting s;
    return s;
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Entries of the scratch directory other than the input and the output.
int strays(const std::string &dir) {
    int n = 0;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != "in.tnx" && name != "out.bin")
                ++n;
        }
        ::closedir(d);
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Setting &s = setting();
    Input input(data, size);
    const std::uint8_t control = input.byte();
    const ZkU32 version = (control & 1) != 0 ? TARNIX_VERSION_2 : TARNIX_VERSION_1;
    const char *reader = (control & 2) != 0 ? "carol@localtest.qro" : "bob@localtest.qro";
    const std::string in = s.dir + "/in.tnx", out = s.dir + "/out.bin";
    if (!qbr::test::writeFile(in, std::vector<unsigned char>(input.rest(), input.rest() + input.restSize())))
        fail(__FILE__, __LINE__, "input not written");
    std::remove(out.c_str());

    // The listing.
    char names[kNames][kNameSize];
    std::memset(names, 0x01, sizeof names);
    char *buffers[kNames] = {names[0], names[1], names[2], names[3]};
    ZkU32 count = 0xFFFFFFFFu;
    const int listed = QxGetTarnixAccessList(s.ctx, version, in.c_str(), buffers, kNames, kNameSize, &count);
    if (listed == 0 || listed == QJ_ERROR_BUFFER_TOO_SMALL) {
        FUZZ_CHECK(count != 0xFFFFFFFFu);
        FUZZ_CHECK(listed != 0 || count <= kNames);
        for (std::size_t i = 0; i < kNames; ++i) {
            if (names[i][0] == 0x01)
                continue; // untouched
            const void *end = std::memchr(names[i], '\0', kNameSize);
            FUZZ_CHECK(end != nullptr);
            FUZZ_CHECK(i < count);
        }
    }

    // The read.
    char signer[128];
    std::memset(signer, 0x01, sizeof signer);
    char path[512];
    ZkU32 signerLen = 0, pathLen = 0;
    const int status = QxReadTarnix(s.ctx, version, in.c_str(), out.c_str(), reader, 0, "SharedSecret", "unused",
                                    signer, sizeof signer, &signerLen, path, sizeof path, &pathLen);
    FUZZ_CHECK(status >= 0);
    FUZZ_CHECK(pathLen == out.size());
    if (status == 0) {
        FUZZ_CHECK(exists(out));
        FUZZ_CHECK(signerLen == 0 && signer[0] == '\0');
    } else {
        FUZZ_CHECK(!exists(out));
    }
    if (status == QJ_ERROR_INVALID_TARNIX_MSG && signerLen == 1)
        FUZZ_CHECK(std::strcmp(signer, "0") == 0);
    FUZZ_CHECK(strays(s.dir) == 0);
    std::remove(out.c_str());
    qj_clearErrorStack(s.ctx);
    return 0;
}

} // namespace lumo_tarnix_read_fuzz
