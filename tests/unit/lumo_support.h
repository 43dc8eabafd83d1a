// lumo_support.h - what the Lumo library-context tests share: a private
// directory, the local test key server's files, the seams of creation put
// back after each test, and the calling thread's error entries of a
// context.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "c/src/libctx_record.h"
#include "c/src/libctx_seams.h"
#include "localtest_support.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/zk_error.h"

namespace qbr::test::lumo {

// The policy URL written in the local test district's information file.
inline std::string localTestPolicyUrl(const std::string &directory) {
    std::ifstream in(directory + "/ksinfo.localtest.qro.txt");
    std::string line;
    const std::string key = "Policy URL = ";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    return {};
}

// The local test transport's directory, set for contexts made with
// LIB_CTX_LOCAL_TEST_TRANSPORT.
inline const std::string &localTestDir() {
    static const std::string dir = [] {
        const std::string &made = qbr::test::localtest::generatedDir();
        QxInternalSetLocalTestParams(const_cast<char *>(made.c_str()), nullptr);
        return made;
    }();
    return dir;
}

// Every entry of the calling thread's error records in a context, oldest
// record first.
inline std::vector<ZkErrorStackEntry> errorEntries(QjLibCtx *libCtx) {
    std::vector<ZkErrorStackEntry> out;
    void *errors = nullptr;
    if (libCtx == nullptr || ZkGetLibCtxParam(QxGetZkLibCtx(libCtx), ZkLibCtxParamErrorCtx, &errors) != 0)
        return out;
    for (ZkU32 i = 0;; ++i) {
        ZkErrorStack *record = nullptr;
        if (ZkGetErrorStack(static_cast<ZkErrorCtx *>(errors), i, &record) != 0 || record == nullptr)
            break;
        for (ZkU32 e = 0; e < record->entryCount; ++e)
            out.push_back(record->entries[e]);
    }
    return out;
}

inline bool hasEntry(const std::vector<ZkErrorStackEntry> &entries, const std::string &function,
                     const char *description = nullptr) {
    for (const ZkErrorStackEntry &e : entries)
        if (e.functionName != nullptr && function == e.functionName &&
            (description == nullptr || (e.description != nullptr && std::string(description) == e.description)))
            return true;
    return false;
}

// Puts the seams back whatever a test did.
class SeamsGuard {
public:
    SeamsGuard() { qx::resetLibCtxSeams(); }
    ~SeamsGuard() { qx::resetLibCtxSeams(); }
};

// A context destroyed at scope end.
struct Lumo {
    QjLibCtx *ctx = nullptr;
    int status = 0;
    Lumo() = default;
    Lumo(ZkU32 flags, ZkU32 charset, const char *policy, const char *path, const char *password,
         const char *trust = nullptr) {
        status = QxCreateLibCtx(flags, charset, policy, path, password, trust, &ctx);
    }
    ~Lumo() { QxDestroyLibCtx(&ctx); }
    Lumo(const Lumo &) = delete;
    Lumo &operator=(const Lumo &) = delete;
    ZkLibCtx *zk() const { return QxGetZkLibCtx(ctx); }
};

} // namespace qbr::test::lumo
