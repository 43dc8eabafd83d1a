// tarnix_write_support.h - what the version-1 writer tests and the
// benchmark share: a context with a BF district of the independent model
// (its master secret gives the recipient's private key), one recipient
// identity in a list, a policy allowing BF, a signer made by openssl, a
// fixed random generator and clock; writing a file in chunks with the size
// question asked first (and a buffer one byte short when asked), and
// opening what was written: the envelope with our EnvelopedData reader,
// the signed message with `openssl cms -verify`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ibe_pubkey_support.h"
#include "pkcs7_support.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/time/clock_seam.h"
#include "signed_support.h"
#include "quiblumo/zk_identity_list.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_tarnix.h"

namespace tarnixw {

using Bytes = std::vector<unsigned char>;
namespace ri = qbr::test::ri;
namespace st = qbr::test::signedtest;
namespace cert = qbr::test::cert;

inline int bfAnswer(ZkPolicyCtx *, std::uint32_t code, void *, void **answer) {
    if (code != ZK_POLICY_INFO_IBE_ALGORITHM)
        return ZK_ERROR_POLICY_NOT_SUPPORTED;
    *answer = new std::uint32_t(1);
    return 0;
}
inline int bfAnswerFree(ZkPolicyCtx *, void *answer) {
    delete static_cast<std::uint32_t *>(answer);
    return 0;
}
inline int bfPolicyImpl(ZkPolicyCtx **policy, void *, ZkU32) {
    (*policy)->GetInfoAlloc = bfAnswer;
    (*policy)->GetInfoFree = bfAnswerFree;
    return 0;
}

struct TarnixDel {
    void operator()(ZkTarnixObject *o) const { ZkDestroyTarnixObject(&o); }
};
using Tarnix = std::unique_ptr<ZkTarnixObject, TarnixDel>;

struct WriteOptions {
    const st::Signer *signer = nullptr;
    bool lf = false;
    bool noVersionLine = false;
    const char *fileName = nullptr;
    const char *contentType = nullptr;
    bool setLength = true;                 // DataLen64 given; else one WriteFinal
    bool query = false;                    // ZkGetTotalOutputLen64 right after WriteInit
    std::vector<std::size_t> chunks;       // Update sizes (cycled); empty: all in Final
    bool shortByOne = false;               // each call first with a buffer one byte short
    bool givenRecipient = false;           // a recipient info and content key given, no identity list
};

struct Written {
    int status = 0;
    std::string where;
    Bytes out;
    std::uint64_t predicted = 0;
    int secondQuery = 0;
};

// A recipient info of RFC 2315's form that nobody unwraps: an empty
// issuer, serial 1, an unknown key-encryption algorithm, 16 bytes.
inline Bytes placeholderRecipient() {
    return {0x30, 0x22, 0x02, 0x01, 0x00, 0x30, 0x05, 0x30, 0x00, 0x02, 0x01, 0x01, 0x30, 0x06, 0x06,
            0x02, 0x2A, 0x03, 0x05, 0x00, 0x04, 0x10, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
            0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
}

// One BF recipient, a signer kind, a fixed generator and clock.
class FileWriter {
public:
    explicit FileWriter(ZkMemoryImpl memory = ZkMemoryImplDefault)
        : env_(memory), district_(env_, ri::scheme("bf", "p512q160")) {
        identity_ = env_.identity(ri::golden("email_v1"));
        ibepub::giveDistrictParams(env_, ri::scheme("bf", "p512q160"), identity_.get());
        const ZkItem schemas[] = {
            {const_cast<unsigned char *>(qbr::oid::kSchemaEmail.data()), ZkU32(qbr::oid::kSchemaEmail.size())},
            {const_cast<unsigned char *>(qbr::oid::kSchemaAppId.data()), ZkU32(qbr::oid::kSchemaAppId.size())}};
        EXPECT_EQ(CorxDistrictSetKeySchemas(identity_->district, schemas, 2), 0);
        EXPECT_EQ(ZkCreateIdentityList(env_.ctx(), ZkIdentityListImplMpCtx, env_.mp(), &list_), 0);
        ZkU32 index = 0;
        EXPECT_EQ(ZkAddIdObjectToIdentityList(list_, identity_.get(), &index), 0);
        EXPECT_EQ(ZkCreatePolicyCtx(env_.ctx(), bfPolicyImpl, nullptr, &policy_), 0);
        const ZkTime now{2026, 12, 16, 1, 2, 3};
        EXPECT_EQ(CorxSetLibCtxClock(env_.ctx(), &now), 0);
    }
    ~FileWriter() {
        ZkDestroyPolicyCtx(&policy_);
        ZkDestroyIdentityList(&list_);
    }
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    ZkLibCtx *ctx() const { return env_.ctx(); }
    const ri::Env &env() const { return env_; }
    const cert::TempDir &dir() const { return dir_; }
    // Empties the error records (they hold memory of their own).
    void clearErrors() const { ZkClearErrorCtx(env_.tc().errors()); }

    const st::Signer &signer(cert::KeyKind kind) {
        auto &slot = signers_[int(kind)];
        if (!slot) {
            slot = std::make_unique<st::Signer>();
            EXPECT_TRUE(slot->make(ctx(), dir_, kind, std::string("signer") + std::to_string(int(kind))));
        }
        return *slot;
    }

    // A writer set up and started (statuses checked).
    Tarnix started(const WriteOptions &o, ZkRandomObject *random, Written &w) {
        const st::Signer &s = o.signer != nullptr ? *o.signer : signer(cert::KeyKind::P256);
        std::unique_ptr<qbr::test::p7::Pkcs7> given;
        if (s.kind != cert::KeyKind::Dsa1024)
            given = std::make_unique<qbr::test::p7::Pkcs7>(ctx(), st::writerImplFor(s.kind));
        ZkTarnixObject *made = nullptr;
        auto fail = [&](int status, const char *where) {
            w.status = status;
            w.where = where;
            return Tarnix(made);
        };
        if (int status = ZkCreateTarnixObject(ctx(), ZkTarnixImplWrite, given ? given->get() : nullptr, &made))
            return fail(status, "create");
        ZkPkcs7SignerInfo info = s.info();
        if (int status = ZkSetTarnixParam(made, ZkTarnixParamSenderInfo, &info))
            return fail(status, "sender");
        if (int status = ZkSetTarnixParam(made, ZkTarnixParamAES128CBC, random))
            return fail(status, "cipher");
        if (o.givenRecipient) {
            // A recipient info carried as given (the placeholder below) and a
            // content key, so that Init wraps nothing.
            static const unsigned char kKey[16] = {0x42};
            ZkItem key{const_cast<unsigned char *>(kKey), 16};
            if (int status = ZkSetPkcs7Param(made->envelopedData, ZkPkcs7ParamSpecifiedSymKey, &key))
                return fail(status, "content key");
            const Bytes recipient = placeholderRecipient();
            if (int status = qbr::p7::envAddRecipientRecord(made->envelopedData, recipient.data(),
                                                            ZkU32(recipient.size())))
                return fail(status, "recipient record");
        } else if (int status = ZkSetTarnixParam(made, ZkTarnixParamRecipientList, list_)) {
            return fail(status, "recipients");
        }
        if (o.lf) {
            ZkU32 lf = 10;
            if (int status = ZkSetTarnixParam(made, ZkTarnixParamNewLineCharacter, &lf))
                return fail(status, "newline");
        }
        if (o.noVersionLine) {
            ZkU32 two = 2;
            if (int status = ZkSetTarnixParam(made, ZkTarnixParamMessageType, &two))
                return fail(status, "message type");
        }
        if (o.fileName != nullptr)
            if (int status = ZkSetTarnixParam(made, ZkTarnixParamFileName, const_cast<char *>(o.fileName)))
                return fail(status, "file name");
        if (o.contentType != nullptr)
            if (int status = ZkSetTarnixParam(made, ZkTarnixParamContentType, const_cast<char *>(o.contentType)))
                return fail(status, "content type");
        return Tarnix(made);
    }

    // Writes data as o says, with a fixed generator of its own.
    Written write(const Bytes &data, const WriteOptions &o) {
        Written w;
        st::Random random(ctx(), true);
        Tarnix object = started(o, random, w);
        if (w.status != 0)
            return w;
        if (o.setLength) {
            std::uint64_t length = data.size();
            if (int status = ZkSetTarnixParam(object.get(), ZkTarnixParamDataLen64, &length)) {
                w.status = status;
                w.where = "data length";
                return w;
            }
        }
        if (int status = ZkTarnixWriteInit(object.get(), policy_, nullptr, nullptr, random)) {
            w.status = status;
            w.where = "init";
            return w;
        }
        if (o.query) {
            if (int status = ZkGetTotalOutputLen64(ctx(), ZkGetOutputLen64ImplTarnix, object.get(), &w.predicted)) {
                w.status = status;
                w.where = "length query";
                return w;
            }
            std::uint64_t again = 0;
            w.secondQuery = ZkGetTotalOutputLen64(ctx(), ZkGetOutputLen64ImplTarnix, object.get(), &again);
        }
        std::size_t at = 0;
        if (!o.chunks.empty()) {
            for (std::size_t n : qbr::test::p7::cutPlan(data.size(), o.chunks)) {
                if (!call(object.get(), random, false, data.data() + at, n, o.shortByOne, w))
                    return w;
                at += n;
            }
        }
        call(object.get(), random, true, data.data() + at, data.size() - at, o.shortByOne, w);
        return w;
    }

    // The recipient's private key (for the encoding the writer used).
    ibeobj::Key recipientKey(const Bytes &envelope, Bytes &der) {
        ZkIdentityList *listed = nullptr;
        EXPECT_EQ(ZkCreateIdentityList(ctx(), ZkIdentityListImplMpCtx, env_.mp(), &listed), 0);
        ZkU32 kind = 0, algLength = 0, encLength = 0;
        const unsigned char *alg = nullptr, *enc = nullptr;
        EXPECT_EQ(ZkGetPkcs7EnvelopedDataElements(ctx(), envelope.data(), ZkU32(envelope.size()), nullptr, 0, &kind,
                                                  listed, &alg, &algLength, &enc, &encLength),
                  0);
        ZkIdentityObject *recipient = nullptr;
        EXPECT_EQ(ZkGetIdentityListIdentity(listed, 0, &recipient), 0);
        if (recipient != nullptr)
            der.assign(recipient->encoding.data, recipient->encoding.data + recipient->encoding.len);
        ZkDestroyIdentityList(&listed);
        return district_.privateKey(der);
    }

    // The signed message inside an envelope.
    std::optional<Bytes> openEnvelope(const Bytes &envelope) {
        Bytes der;
        ibeobj::Key key = recipientKey(envelope, der);
        qbr::test::p7::Pkcs7 reader(ctx(), ZkPkcs7ImplReadEnvelopedData);
        if (ZkPkcs7ReadInit(reader) != 0)
            return std::nullopt;
        ri::Identity id = env_.identity(der);
        ZkPkcs7RecipientKeyInfo info{id.get(), key.get()};
        if (ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info) != 0)
            return std::nullopt;
        const qbr::test::p7::ReadResult r = qbr::test::p7::readPieces(reader, envelope, {});
        if (r.status != 0)
            return std::nullopt;
        return r.output;
    }

private:
    // One Update or Final the protocol's way; false (with w filled) on a failure.
    static bool call(ZkTarnixObject *object, ZkRandomObject *random, bool final, const unsigned char *in,
                     std::size_t n, bool shortByOne, Written &w) {
        auto step = final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate;
        const char *name = final ? "final" : "update";
        ZkU32 needed = 0;
        int status = step(object, random, in, ZkU32(n), nullptr, 0, &needed);
        if (status == 0) // nothing to write: taken already
            return true;
        if (status != ZK_ERROR_BUFFER_TOO_SMALL) {
            w.status = status;
            w.where = std::string(name) + " size";
            return false;
        }
        if (shortByOne && needed > 0) {
            Bytes tight(needed - 1);
            ZkU32 again = 0;
            status = step(object, random, in, ZkU32(n), tight.data(), needed - 1, &again);
            if (status != ZK_ERROR_BUFFER_TOO_SMALL || again != needed) {
                w.status = status == 0 ? -1 : status;
                w.where = std::string(name) + " one byte short";
                return false;
            }
        }
        Bytes buffer(needed);
        ZkU32 written = 0;
        status = step(object, random, in, ZkU32(n), buffer.data(), needed, &written);
        if (status != 0) {
            w.status = status;
            w.where = name;
            return false;
        }
        if (written != needed) {
            w.status = -2;
            w.where = std::string(name) + " wrote other than asked";
            return false;
        }
        w.out.insert(w.out.end(), buffer.begin(), buffer.end());
        return true;
    }

    ri::Env env_;
    ri::District district_;
    ri::Identity identity_;
    ZkIdentityList *list_ = nullptr;
    ZkPolicyCtx *policy_ = nullptr;
    cert::TempDir dir_;
    std::unique_ptr<st::Signer> signers_[4];
};

// The framing of a version-1 file: "version: 1" NL NL (nl CR LF or LF).
inline Bytes versionPrefix(bool lf) {
    const std::string text = lf ? "version: 1\n\n" : "version: 1\r\n\r\n";
    return Bytes(text.begin(), text.end());
}

// The content descriptor of a file.
inline Bytes descriptor(bool lf, const std::string &type, const std::string &name) {
    const std::string nl = lf ? "\n" : "\r\n";
    const std::string text = "content-type: " + type + "; file-name=" + name + ";" + nl + nl;
    return Bytes(text.begin(), text.end());
}

// The length of one DER element at the start of der (0 when malformed).
inline std::size_t derElementLength(const Bytes &der) {
    if (der.size() < 2)
        return 0;
    std::size_t length = der[1], header = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 8 || der.size() < 2 + count)
            return 0;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | der[2 + i];
        header += count;
    }
    return header + length;
}

} // namespace tarnixw
