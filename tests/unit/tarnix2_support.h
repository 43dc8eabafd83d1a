// tarnix2_support.h - what the version-2 secure-file tests share: files
// written by our version-2 writer to the reader tests' recipient (its
// recipient info and content key given to the EnvelopedData writer, so that
// the reader obtains the private key through the local test transport and
// the openssl command line opens the content with the known key), every
// Update and Final asked for its size first and then given a buffer one
// byte short; and the parameters a version-2 reader answers, gathered.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkcs7_support.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "quiblumo/zk_tarnix.h"
#include "tarnix_read_support.h"

namespace tarnix2t {

using tarnixread::Bytes;
using tarnixread::ReadEnv;
using tarnixread::Signer;

// How a writer gets its signer.
enum class Sign {
    None,      // no sender: the content is not signed
    Info,      // ZkTarnixParamSenderInfo
    Given,     // a SignedData writer given to the implementation, then SignerInfo on it
};

struct Options {
    Sign sign = Sign::None;
    const Signer *signer = nullptr;
    const char *fileName = nullptr;
    const char *contentType = nullptr;
    const char *characterSet = nullptr;
    const char *dataId = nullptr;
    bool setTime = true;
    ZkTime time{2026, 12, 16, 1, 2, 3};
    std::vector<std::pair<std::string, std::string>> insecure, secure;  // attributes, in order
    bool setLength = true;             // DataLen64 given; else all in one Final
    std::vector<std::size_t> chunks;   // Update sizes (cycled); empty: all in Final
};

struct Written {
    int status = 0;
    std::string where;
    Bytes out;
    std::uint64_t predicted = 0;
};

struct TarnixDel {
    void operator()(ZkTarnixObject *o) const { ZkDestroyTarnixObject(&o); }
};
using Tarnix = std::unique_ptr<ZkTarnixObject, TarnixDel>;

// One Update or Final: a size question, the buffer one byte short (22, the
// same length), then the call; false with w filled on a failure.
inline bool writeCall(ZkTarnixObject *object, ZkRandomObject *random, bool final, const unsigned char *in,
                      std::size_t n, Written &w) {
    auto step = final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate;
    const std::string name = final ? "final" : "update";
    ZkU32 needed = 0;
    int status = step(object, random, in, ZkU32(n), nullptr, 0, &needed);
    if (status == 0)
        return true;
    if (status != ZK_ERROR_BUFFER_TOO_SMALL) {
        w.status = status;
        w.where = name + " size";
        return false;
    }
    if (needed > 0) {
        Bytes tight(needed - 1);
        ZkU32 again = 0;
        status = step(object, random, in, ZkU32(n), tight.data(), needed - 1, &again);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL || again != needed) {
            w.status = status == 0 ? -1 : status;
            w.where = name + " one byte short";
            return false;
        }
    }
    Bytes buffer(needed);
    ZkU32 written = 0;
    status = step(object, random, in, ZkU32(n), buffer.data(), needed, &written);
    if (status != 0 || written != needed) {
        w.status = status != 0 ? status : -2;
        w.where = name + " of " + std::to_string(n) + " bytes: asked " + std::to_string(needed) + ", answered " +
                  std::to_string(written) + " after " + std::to_string(w.out.size());
        return false;
    }
    w.out.insert(w.out.end(), buffer.begin(), buffer.end());
    return true;
}

// A version-2 writer set up as o says, addressed to env's recipient.
inline Tarnix makeWriter(const ReadEnv &env, const Options &o, Written &w) {
    ZkLibCtx *ctx = env.ctx();
    std::unique_ptr<qbr::test::p7::Pkcs7> given;
    if (o.sign == Sign::Given)
        given = std::make_unique<qbr::test::p7::Pkcs7>(ctx, o.signer->kind == qbr::test::cert::KeyKind::Dsa1024
                                                                 ? ZkPkcs7ImplWriteSignedDSA
                                                                 : ZkPkcs7ImplWriteSignedECDSA);
    ZkTarnixObject *made = nullptr;
    auto fail = [&](int status, const char *where) {
        w.status = status;
        w.where = where;
        return Tarnix(made);
    };
    if (int s = ZkCreateTarnixObject(ctx, ZkTarnix2ImplWrite, given ? given->get() : nullptr, &made))
        return fail(s, "create");
    ZkPkcs7SignerInfo info = o.signer != nullptr ? o.signer->info() : ZkPkcs7SignerInfo{};
    if (o.sign == Sign::Info)
        if (int s = ZkSetTarnixParam(made, ZkTarnixParamSenderInfo, &info))
            return fail(s, "sender");
    if (o.sign == Sign::Given)
        if (int s = ZkSetPkcs7Param(given->get(), ZkPkcs7ParamSignerInfo, &info))
            return fail(s, "signer on the given writer");
    if (int s = ZkSetTarnixParam(made, ZkTarnixParamAES128CBC, env.random()))
        return fail(s, "cipher");
    // The recipient info and the content key it wraps, as made by ReadEnv.
    ZkItem key{const_cast<unsigned char *>(env.contentKey().data()), ZkU32(env.contentKey().size())};
    if (int s = ZkSetPkcs7Param(made->envelopedData, ZkPkcs7ParamSpecifiedSymKey, &key))
        return fail(s, "content key");
    if (int s = qbr::p7::envAddRecipientRecord(made->envelopedData, env.recipientInfo().data(),
                                               ZkU32(env.recipientInfo().size())))
        return fail(s, "recipient record");
    struct Text {
        ZkTarnixParam param;
        const char *value;
        const char *where;
    };
    for (const Text &t : {Text{ZkTarnixParamFileName, o.fileName, "file name"},
                          Text{ZkTarnixParamContentType, o.contentType, "content type"},
                          Text{ZkTarnixParamCharacterSet, o.characterSet, "character set"},
                          Text{ZkTarnixParamDataID, o.dataId, "data identifier"}})
        if (t.value != nullptr)
            if (int s = ZkSetTarnixParam(made, t.param, const_cast<char *>(t.value)))
                return fail(s, t.where);
    if (o.setTime) {
        ZkTime time = o.time;
        if (int s = ZkSetTarnixParam(made, ZkTarnixParamTimestamp, &time))
            return fail(s, "time stamp");
    }
    for (const auto &[name, value] : o.insecure) {
        ZkTarnixAttribute a{name.c_str(), value.c_str()};
        if (int s = ZkSetTarnixParam(made, ZkTarnixParamInsecureAttribute, &a))
            return fail(s, "insecure attribute");
    }
    for (const auto &[name, value] : o.secure) {
        ZkTarnixAttribute a{name.c_str(), value.c_str()};
        if (int s = ZkSetTarnixParam(made, ZkTarnixParamSecureAttribute, &a))
            return fail(s, "secure attribute");
    }
    return Tarnix(made);
}

// Writes data as o says; the total length asked right after Init when a
// data length is given.
inline Written writeV2(const ReadEnv &env, const Bytes &data, const Options &o) {
    Written w;
    Tarnix object = makeWriter(env, o, w);
    if (w.status != 0)
        return w;
    if (o.setLength) {
        std::uint64_t length = data.size();
        if (int s = ZkSetTarnixParam(object.get(), ZkTarnixParamDataLen64, &length)) {
            w.status = s;
            w.where = "data length";
            return w;
        }
    }
    if (int s = ZkTarnixWriteInit(object.get(), nullptr, env.storage(), env.transport(), env.random())) {
        w.status = s;
        w.where = "init";
        return w;
    }
    if (o.setLength)
        if (int s = ZkGetTotalOutputLen64(env.ctx(), ZkGetOutputLen64ImplTarnix, object.get(), &w.predicted)) {
            w.status = s;
            w.where = "length query";
            return w;
        }
    std::size_t at = 0;
    if (!o.chunks.empty())
        for (std::size_t n : qbr::test::p7::cutPlan(data.size(), o.chunks)) {
            if (!writeCall(object.get(), env.random(), false, data.data() + at, n, w))
                return w;
            at += n;
        }
    static const unsigned char kNothing[1] = {0};
    writeCall(object.get(), env.random(), true, at < data.size() ? data.data() + at : kNothing, data.size() - at, w);
    return w;
}

// What a finished version-2 reader answers.
struct Answers {
    std::map<std::string, std::string> text;  // parameter name -> value ("" absent answers are left out)
    std::map<std::string, int> status;        // parameter name -> status of the get
    ZkTime time{};
};

inline Answers answersOf(ZkTarnixObject *reader, const std::vector<std::string> &insecure = {},
                         const std::vector<std::string> &secure = {}) {
    Answers a;
    struct Text {
        const char *name;
        ZkTarnixParam param;
    };
    for (const Text &t : {Text{"FileName", ZkTarnixParamFileName}, Text{"ContentType", ZkTarnixParamContentType},
                          Text{"CharacterSet", ZkTarnixParamCharacterSet}, Text{"DataID", ZkTarnixParamDataID},
                          Text{"InsecureDataID", ZkTarnixParamInsecureDataID}}) {
        char *value = nullptr;
        const int s = ZkGetTarnixParam(reader, t.param, reinterpret_cast<void **>(&value));
        a.status[t.name] = s;
        if (s == 0)
            a.text[t.name] = value;
    }
    ZkTime *time = nullptr;
    a.status["Timestamp"] = ZkGetTarnixParam(reader, ZkTarnixParamTimestamp, reinterpret_cast<void **>(&time));
    if (a.status["Timestamp"] == 0)
        a.time = *time;
    auto attributes = [&](const std::vector<std::string> &names, ZkTarnixParam param, const std::string &prefix) {
        for (const std::string &name : names) {
            ZkTarnixAttribute attribute{name.c_str(), nullptr};
            const int s = ZkGetTarnixParam(reader, param, reinterpret_cast<void **>(&attribute));
            a.status[prefix + name] = s;
            if (s == 0)
                a.text[prefix + name] = attribute.value;
        }
    };
    attributes(insecure, ZkTarnixParamInsecureAttribute, "insecure:");
    attributes(secure, ZkTarnixParamSecureAttribute, "secure:");
    return a;
}

} // namespace tarnix2t
