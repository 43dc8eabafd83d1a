// dsa_support.h - helpers of the DSA and prime tests: a scripted random
// object (queued bytes; fails when the queue runs dry), a multiple-precision
// context, integers to and from hex, and an OpenSSL primality reference.
#pragma once

#include <openssl/bn.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "quiblumo/quiblumo.h"
#include "support/data_file.h"

namespace dsatest {

using Bytes = std::vector<unsigned char>;

// The queue of a scripted random object: every generation takes the next
// bytes; a request beyond what is queued fails with ZK_ERROR_INVALID_RANDOM_REQUEST.
struct Script {
    std::deque<unsigned char> bytes;
    std::uint32_t requests = 0;
    std::vector<std::uint32_t> lengths;
    void push(const Bytes &b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

inline int scriptGenerate(ZkRandomObject *object, unsigned char *output, std::uint32_t length) {
    auto *script = static_cast<Script *>(object->generatorCtx);
    ++script->requests;
    script->lengths.push_back(length);
    if (script->bytes.size() < length)
        return ZK_ERROR_INVALID_RANDOM_REQUEST;
    for (std::uint32_t i = 0; i < length; ++i) {
        output[i] = script->bytes.front();
        script->bytes.pop_front();
    }
    return 0;
}

inline int scriptSeed(ZkRandomObject *, const unsigned char *, std::uint32_t) { return 0; }

inline int scriptImpl(ZkRandomObject **object, void *info, ZkU32) {
    (*object)->generatorCtx = info;
    (*object)->generate = scriptGenerate;
    (*object)->seed = scriptSeed;
    return 0;
}

// A scripted random object over a script the caller keeps alive.
class ScriptedRandom {
public:
    ScriptedRandom(ZkLibCtx *ctx, Script &script) {
        EXPECT_EQ(ZkCreateRandomObject(ctx, scriptImpl, &script, &object_), 0);
    }
    ~ScriptedRandom() { ZkDestroyRandomObject(&object_); }
    ScriptedRandom(const ScriptedRandom &) = delete;
    ScriptedRandom &operator=(const ScriptedRandom &) = delete;
    ZkRandomObject *get() const { return object_; }

private:
    ZkRandomObject *object_ = nullptr;
};

class MpCtx {
public:
    explicit MpCtx(ZkLibCtx *ctx) { EXPECT_EQ(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp_), 0); }
    ~MpCtx() { ZkDestroyMpIntCtx(&mp_); }
    MpCtx(const MpCtx &) = delete;
    MpCtx &operator=(const MpCtx &) = delete;
    ZkMpIntCtx *get() const { return mp_; }
    const ZkMpIntOps &ops() const { return mp_->ops; }

private:
    ZkMpIntCtx *mp_ = nullptr;
};

// An integer of a context, destroyed at scope end.
class Int {
public:
    explicit Int(ZkMpIntCtx *ctx) : ctx_(ctx) { EXPECT_EQ(ctx->ops.CreateMpInt(ctx, &v_), 0); }
    Int(ZkMpIntCtx *ctx, const Bytes &bytes) : Int(ctx) {
        if (!bytes.empty()) {
            EXPECT_EQ(ctx->ops.OctetStringToMpInt(0, bytes.data(), static_cast<ZkU32>(bytes.size()), v_), 0);
        }
    }
    ~Int() { ctx_->ops.DestroyMpInt(&v_); }
    Int(const Int &) = delete;
    Int &operator=(const Int &) = delete;
    ZkMpInt *get() const { return v_; }
    Bytes bytes() const {
        int neg = 0;
        ZkU32 len = 0;
        ctx_->ops.MpIntToOctetString(v_, &neg, nullptr, 0, &len);
        Bytes out(len);
        EXPECT_EQ(ctx_->ops.MpIntToOctetString(v_, &neg, out.data(), len, &len), 0);
        return out;
    }

private:
    ZkMpIntCtx *ctx_;
    ZkMpInt *v_ = nullptr;
};

// An even-length hex text as bytes (a leading 0 is added to an odd one).
inline Bytes hexBytes(std::string hex) {
    if (hex.size() % 2 != 0)
        hex = "0" + hex;
    return qbr::test::fromHex(hex);
}

// OpenSSL's answer for the big-endian value.
inline bool opensslIsPrime(const Bytes &value) {
    BIGNUM *bn = BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr);
    BN_CTX *bnCtx = BN_CTX_new();
    const int answer = BN_check_prime(bn, bnCtx, nullptr);
    BN_CTX_free(bnCtx);
    BN_free(bn);
    return answer == 1;
}

// The "NAME:" blocks of `openssl ... -text`: a hex dump as its hex digits,
// a one-line value as written.
inline std::map<std::string, std::string> parseOpensslText(const std::string &text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '-')
            continue;
        if (line[0] != ' ') {
            const auto colon = line.find(':');
            name = line.substr(0, colon);
            std::string rest = colon + 1 < line.size() ? line.substr(colon + 1) : "";
            rest.erase(0, rest.find_first_not_of(' '));
            rest.erase(rest.find_last_not_of(' ') + 1);
            fields[name] = rest;
            continue;
        }
        for (char ch : line)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                fields[name] += ch;
    }
    return fields;
}

// A hex dump of openssl without its sign byte.
inline std::string stripZeros(std::string hex) {
    while (hex.size() > 2 && hex.compare(0, 2, "00") == 0)
        hex.erase(0, 2);
    return hex;
}

} // namespace dsatest
