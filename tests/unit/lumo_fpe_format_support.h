// lumo_fpe_format_support.h - what the Lumo FPE format tests share: a Lumo
// context whose toolkit context carries a multiple-precision context (the
// numbers formats) and a client policy with custom formats, a fixed AES
// key, and the calling thread's error text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "c/src/fpe/fpe_format.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/quiblumo.h"
#include "support/fpe_owners.h"
#include "support/lumo_context.h"

namespace qbr::test::lumofpe {

inline std::string readTestFile(const std::string &relative) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A Lumo context ready for every Lumo FPE format.
class FormatContext {
public:
    explicit FormatContext(ZkMemoryImpl memory = ZkMemoryImplDefault)
        : lumo_(memory), policyText_(readTestFile("policy/custom_formats.xml")) {
        ZkMpIntCtx *mp = nullptr;
        status_ = ZkCreateMpIntCtx(lumo_.zk(), ZkMpIntImplOpenSSL, nullptr, &mp);
        if (status_ == 0)
            status_ = ZkSetLibCtxParam(lumo_.zk(), ZkLibCtxParamMpCtx, mp);
        ZkDestroyMpIntCtx(&mp);
        ZkPolicyCtx *policy = nullptr;
        if (status_ == 0)
            status_ = ZkCreatePolicyCtx(lumo_.zk(), ZkPolicyImplXmlBuffer, policyText_.data(), &policy);
        if (status_ == 0)
            status_ = ZkSetLibCtxParam(lumo_.zk(), ZkLibCtxParamPolicyCtx, policy);
        ZkDestroyPolicyCtx(&policy);
        ZkKeyObject *key = nullptr;
        if (status_ == 0)
            status_ = ZkCreateKeyObject(lumo_.zk(), ZkKeyImplDefault, nullptr, &key);
        key_.reset(key);
        std::vector<unsigned char> bytes(32);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(0xA0 + i);
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        if (status_ == 0)
            status_ = ZkSetKeyParam(key, ZkKeyParamAES, &item);
    }
    ~FormatContext() { key_.reset(); }

    int status() const { return status_; }
    QjLibCtx *ctx() { return lumo_.ctx(); }
    ZkLibCtx *zk() const { return lumo_.zk(); }
    ZkKeyObject *key() const { return key_.get(); }

    // The error text of the calling thread, then a clean stack.
    std::string takeErrors() {
        std::string text = qj_GetErrorDetails(ctx());
        qj_clearErrorStack(ctx());
        return text;
    }

private:
    LumoContext lumo_;
    std::string policyText_;
    KeyObject key_;
    int status_ = 0;
};

// Options split at unescaped colons as the Lumo callers split them; "-" is
// no options.
class SplitOptions {
public:
    SplitOptions(QjLibCtx *ctx, const std::string &text) : ctx_(ctx) {
        if (text != "-")
            status_ = QxParseFormatString(ctx, text.c_str(), ':', &count_, &parts_);
    }
    ~SplitOptions() {
        for (ZkU32 i = 0; parts_ != nullptr && i < count_; ++i)
            qj_Free(ctx_, parts_[i]);
        qj_Free(ctx_, parts_);
    }
    SplitOptions(const SplitOptions &) = delete;
    SplitOptions &operator=(const SplitOptions &) = delete;
    int status() const { return status_; }
    ZkU32 count() const { return count_; }
    const char *const *parts() const { return parts_; }

private:
    QjLibCtx *ctx_;
    ZkU32 count_ = 0;
    char **parts_ = nullptr;
    int status_ = 0;
};

// Words of a data file with "_" for a space.
inline std::string spaced(std::string text) {
    for (char &c : text)
        if (c == '_')
            c = ' ';
    return text;
}

} // namespace qbr::test::lumofpe
