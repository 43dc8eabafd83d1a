// tarnix_layout_support.h - what the secure-file layout tests share: a
// context fit for envelopes (coders, schema decoders, multiple-precision
// context), a recipient identity whose district holds the public BF
// parameters of the model district p512q160 (so that
// tests/tools/recipinfo_model.py recovers the content key from the master
// secret), signers certified by the local test district's CA, policies that
// allow BF and give the mail a message header, and a writer driven through
// the C API with a fixed random generator and clock, checking at every call
// that a buffer one byte short is refused and takes nothing.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ibe_pubkey_support.h"
#include "localtest_support.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/time/clock_seam.h"
#include "quiblumo/zk_identity_list.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_tarnix.h"
#include "signed_support.h"

namespace tarnixlayout {

using Bytes = std::vector<unsigned char>;
using qbr::test::cert::Issued;
using qbr::test::cert::KeyKind;
using qbr::test::cert::TempDir;

// The message headers a policy may give a mail: none, one line, two lines.
inline const char *headerText(const std::string &name) {
    if (name == "one")
        return "Sent with Corvane: open with your key";
    if (name == "two")
        return "First header line\r\nSecond header line";
    return nullptr;
}

// A policy allowing BF identity-based encryption (bit 0) and, for the mail,
// answering its message header (NULL: none).  Answers are malloc'd.
template <const char *(*Header)()> int policyAnswer(ZkPolicyCtx *, std::uint32_t code, void *, void **answer) {
    *answer = nullptr;
    if (code == ZK_POLICY_INFO_IBE_ALGORITHM) {
        auto *value = static_cast<std::uint32_t *>(std::malloc(sizeof(std::uint32_t)));
        if (value == nullptr)
            return ZK_ERROR_MEMORY;
        *value = 1;
        *answer = value;
        return 0;
    }
    if (code == ZK_POLICY_INFO_HEADER_OR_FOOTER) {
        // A text answer: the item, then the text it points at, in one block.
        if (const char *text = Header(); text != nullptr) {
            const std::size_t length = std::strlen(text);
            auto *block = static_cast<ZkPolicyTextAnswer *>(std::malloc(sizeof(ZkPolicyTextAnswer) + length + 1));
            if (block == nullptr)
                return ZK_ERROR_MEMORY;
            unsigned char *copy = reinterpret_cast<unsigned char *>(block + 1);
            std::memcpy(copy, text, length + 1);
            block->text = ZkItem{copy, ZkU32(length)};
            *answer = block;
        }
        return 0;
    }
    return ZK_ERROR_POLICY_NOT_SUPPORTED;
}
inline int policyFree(ZkPolicyCtx *, void *answer) {
    std::free(answer);
    return 0;
}
inline const char *noHeader() { return nullptr; }
inline const char *oneHeader() { return headerText("one"); }
inline const char *twoHeader() { return headerText("two"); }
template <const char *(*Header)()> int policyImpl(ZkPolicyCtx **policy, void *, ZkU32) {
    (*policy)->GetInfoAlloc = policyAnswer<Header>;
    (*policy)->GetInfoFree = policyFree;
    return 0;
}

struct PolicyDel {
    void operator()(ZkPolicyCtx *p) const { ZkDestroyPolicyCtx(&p); }
};
using Policy = std::unique_ptr<ZkPolicyCtx, PolicyDel>;

inline Policy makePolicy(ZkLibCtx *ctx, const std::string &header) {
    ZkPolicyImpl impl = header == "one"   ? policyImpl<oneHeader>
                        : header == "two" ? policyImpl<twoHeader>
                                          : policyImpl<noHeader>;
    ZkPolicyCtx *made = nullptr;
    EXPECT_EQ(ZkCreatePolicyCtx(ctx, impl, nullptr, &made), 0);
    return Policy(made);
}

// The generator's item n (tools/make-ksinfo's file: "Item N length = n",
// a heading line, then n bytes in hexadecimal), read apart from the
// transport.
inline Bytes ksinfoItem(const std::string &file, int n) {
    const std::string head = "\nItem " + std::to_string(n) + " length = ";
    const std::size_t at = file.find(head);
    if (at == std::string::npos)
        return {};
    const std::size_t eol = file.find('\n', at + 1);
    const unsigned long count = std::stoul(file.substr(at + head.size(), eol - at - head.size()));
    std::string hex;
    for (std::size_t pos = file.find('\n', eol + 1) + 1; hex.size() < count * 2 && pos < file.size(); ++pos)
        if (std::isxdigit(static_cast<unsigned char>(file[pos])))
            hex += file[pos];
    return hex.size() == count * 2 ? qbr::test::fromHex(hex) : Bytes{};
}

// Signers certified by the district's certificate authority, made once per
// process with openssl: the CA's certificate is the generator's item 28 and
// its key the signing ECDSA key (P-256, private scalar item 41) of the
// local test district (tests/ksinfo, tools/make-ksinfo).
struct Signers {
    TempDir dir;
    Issued ca;
    bool ready = false;
    struct One {
        KeyKind kind;
        Issued issued;
    };
    std::vector<One> signers;

    Signers() {
        const std::string &generated = qbr::test::localtest::generatedDir();
        const std::string text = generated.empty() ? std::string()
                                                   : qbr::test::localtest::slurp(generated + "/ksinfo.localtest.qro.txt");
        const Bytes caCert = ksinfoItem(text, 28), scalar = ksinfoItem(text, 41);
        if (caCert.empty() || scalar.size() != 32)
            return;
        // ECPrivateKey (RFC 5915): SEQUENCE { 1, OCTET STRING d, [0] prime256v1 }.
        Bytes key = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20};
        key.insert(key.end(), scalar.begin(), scalar.end());
        const Bytes curve = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
        key.insert(key.end(), curve.begin(), curve.end());
        ready = qbr::test::writeFile(dir.file("ca.der"), caCert) && qbr::test::writeFile(dir.file("ca-key.der"), key) &&
                qbr::test::cert::openssl(dir, "x509 -inform DER -in ca.der -out ca.pem") &&
                qbr::test::cert::openssl(dir, "ec -inform DER -in ca-key.der -out ca.key");
        ca.keyFile = "ca.key";
        ca.certFile = "ca.pem";
        for (KeyKind kind : {KeyKind::P256, KeyKind::Dsa1024, KeyKind::P192, KeyKind::P224}) {
            if (!ready)
                break;
            const std::string name = std::string("signer-") + qbr::test::cert::kindName(kind);
            One one{kind, {}};
            ready = qbr::test::cert::makeKey(dir, kind, name) &&
                    qbr::test::cert::makeCert(dir, name, "/CN=" + name + "@example.com/O=Quiblumo tests",
                                              "keyUsage=digitalSignature,nonRepudiation\n", one.issued, &ca);
            signers.push_back(one);
        }
    }
    static Signers &get() {
        static Signers made;
        return made;
    }
    const One *find(KeyKind kind) const {
        for (const One &one : signers)
            if (one.kind == kind)
                return &one;
        return nullptr;
    }
    std::string caFile() const { return dir.file("ca.pem"); }
    // Loading an ECDSA key runs openssl on the files of dir: one at a time.
    mutable std::mutex loading;
};

inline bool kindOf(const std::string &name, KeyKind &kind) {
    static const struct {
        const char *name;
        KeyKind kind;
    } kinds[] = {{"p256", KeyKind::P256}, {"dsa", KeyKind::Dsa1024}, {"p192", KeyKind::P192}, {"p224", KeyKind::P224}};
    for (const auto &k : kinds)
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

struct IdListDel {
    void operator()(ZkIdentityList *l) const { ZkDestroyIdentityList(&l); }
};
using IdList = std::unique_ptr<ZkIdentityList, IdListDel>;

struct TarnixDel {
    void operator()(ZkTarnixObject *o) const { ZkDestroyTarnixObject(&o); }
};
using Tarnix = std::unique_ptr<ZkTarnixObject, TarnixDel>;

// One identity of the golden encodings whose district holds the model
// district's BF public parameters, in a list of one.
struct Recipient {
    qbr::test::ri::Identity identity;
    IdList list;
};

inline void makeRecipient(const qbr::test::ri::Env &env, const std::string &golden, Recipient &out) {
    out.identity = env.identity(qbr::test::ri::golden(golden));
    ASSERT_NO_FATAL_FAILURE(ibepub::giveDistrictParams(env, qbr::test::ri::scheme("bf", "p512q160"),
                                                       out.identity.get()));
    const ZkItem schemas[] = {
        {const_cast<unsigned char *>(qbr::oid::kSchemaEmail.data()), ZkU32(qbr::oid::kSchemaEmail.size())},
        {const_cast<unsigned char *>(qbr::oid::kSchemaAppId.data()), ZkU32(qbr::oid::kSchemaAppId.size())}};
    ASSERT_EQ(CorxDistrictSetKeySchemas(out.identity->district, schemas, 2), 0);
    ZkIdentityList *made = nullptr;
    ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &made), 0);
    out.list.reset(made);
    ZkU32 index = 0;
    ASSERT_EQ(ZkAddIdObjectToIdentityList(made, out.identity.get(), &index), 0);
}

// What to write.
struct Spec {
    std::string format = "file"; // file (with version line), file12 (without), mail
    std::string newline = "crlf";
    Bytes data;
    const char *fileName = nullptr;
    const char *contentType = nullptr;
    KeyKind signer = KeyKind::P256;
    std::string header = "-";     // the policy's message header (mail)
    std::vector<std::size_t> chunks; // Update sizes; empty: one WriteFinal
    // Pin the context's random object and clock for the message (a fixed
    // output); false on threads that share the context, which then sign
    // with the context's own generator and clock.
    bool pinContext = true;
};

// The signing writer, key and certificate objects of one signer.
struct SignerObjects {
    std::unique_ptr<qbr::test::cert::Key> key;
    std::unique_ptr<qbr::test::cert::Cert> cert;
    int load(ZkLibCtx *ctx, const Signers &all, KeyKind kind) {
        std::lock_guard<std::mutex> hold(all.loading);
        const Signers::One *one = all.find(kind);
        if (one == nullptr)
            return -1;
        key = std::make_unique<qbr::test::cert::Key>(ctx);
        cert = std::make_unique<qbr::test::cert::Cert>(ctx);
        const std::string name = std::string("signer-") + qbr::test::cert::kindName(kind);
        const int loaded =
            kind == KeyKind::Dsa1024 ? key->load(one->issued.keyPkcs8) : key->loadEcPrivate(all.dir, name, kind);
        return loaded != 0 ? loaded : cert->set(one->issued.certDer);
    }
};

// Runs one Update or Final: a size query without output, then the same call
// one byte short (22, the same length, nothing taken), then the call.
template <typename Call> int stepWithShortBuffer(Call call, Bytes &out, std::string &why) {
    ZkU32 needed = 0;
    int status = call(nullptr, 0, &needed);
    if (status == 0 && needed == 0)
        return 0; // nothing to write: the input was taken (held back inside)
    if (status != ZK_ERROR_BUFFER_TOO_SMALL) {
        why = "size query answered " + std::to_string(status);
        return status == 0 ? -1 : status;
    }
    if (needed > 0) {
        Bytes shortBuffer(needed - 1);
        ZkU32 again = 0;
        status = call(shortBuffer.data(), needed - 1, &again);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL || again != needed) {
            why = "one byte short answered " + std::to_string(status) + " with " + std::to_string(again);
            return -1;
        }
    }
    Bytes buffer(needed + 1);
    ZkU32 written = 0;
    status = call(buffer.data(), needed, &written);
    if (status != 0) {
        why = "the call answered " + std::to_string(status);
        return status;
    }
    if (written != needed) {
        why = "wrote " + std::to_string(written) + " of " + std::to_string(needed);
        return -1;
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    return 0;
}

struct Written {
    Bytes bytes;
    std::uint64_t predicted = 0; // ZkGetTotalOutputLen64 after WriteInit (0 without a data length)
    int secondQuery = 0;         // the status of a second length query
};

// Writes spec through the C API with a fixed random generator (a FIPS 186
// generator of a fixed seed, made for this message) and the context's clock
// at a fixed time.  Returns 0 or the failing status; why says where.
inline int writeSecure(const qbr::test::ri::Env &env, const Recipient &recipient, const Signers &signers,
                       const Spec &spec, Written &result, std::string &why) {
    ZkLibCtx *ctx = env.ctx();
    qbr::test::signedtest::Random random(ctx, spec.pinContext);
    if (random.status() != 0) {
        why = "random";
        return random.status();
    }
    SignerObjects signer;
    if (int status = signer.load(ctx, signers, spec.signer); status != 0) {
        why = "signer";
        return status;
    }
    // An ECDSA signer needs an ECDSA SignedData writer given at creation;
    // a DSA signer takes the writer's own default.
    std::unique_ptr<qbr::test::p7::Pkcs7> signedWriter;
    if (spec.signer != KeyKind::Dsa1024) {
        signedWriter = std::make_unique<qbr::test::p7::Pkcs7>(ctx, ZkPkcs7ImplWriteSignedECDSA);
        if (signedWriter->status() != 0) {
            why = "ECDSA SignedData writer";
            return signedWriter->status();
        }
    }
    void *info = signedWriter ? signedWriter->get() : nullptr;
    ZkTarnixObject *made = nullptr;
    int status = 0;
    if (spec.format == "mail") {
        // The mail has no exported creation call: the internal one.
        status = CorxCreatePelliskObject(ctx, ZkPelliskImplWrite, info, &made);
    } else {
        status = ZkCreateTarnixObject(ctx, ZkTarnixImplWrite, info, &made);
    }
    Tarnix writer(made);
    if (status != 0) {
        why = "create";
        return status;
    }
    auto set = [&](ZkTarnixParam param, void *value, const char *name) {
        int s = 0;
        if (spec.format == "mail")
            s = CorxSetPelliskParam(writer.get(), param, value);
        else
            s = ZkSetTarnixParam(writer.get(), param, value);
        if (s != 0)
            why = name;
        return s;
    };
    ZkU32 messageType = 2, newline = 10;
    std::uint64_t length = spec.data.size();
    ZkPkcs7SignerInfo signerInfo{*signer.key, *signer.cert, nullptr};
    if (spec.format == "mail") {
        if ((spec.newline == "lf" && (status = set(ZkPelliskParamNewLineCharacter, &newline, "newline")) != 0) ||
            (!spec.chunks.empty() && (status = set(ZkPelliskParamDataLen64, &length, "data length")) != 0) ||
            (status = set(ZkPelliskParamSenderInfo, &signerInfo, "sender")) != 0 ||
            (status = set(ZkPelliskParamAES128CBC, static_cast<ZkRandomObject *>(random), "cipher")) != 0)
            return status;
        // The recipients: the secure-file parameter serves the mail writer.
        if ((status = ZkSetTarnixParam(writer.get(), ZkTarnixParamRecipientList, recipient.list.get())) != 0) {
            why = "recipients";
            return status;
        }
    } else {
        if ((spec.format == "file12" && (status = set(ZkTarnixParamMessageType, &messageType, "message type")) != 0) ||
            (spec.newline == "lf" && (status = set(ZkTarnixParamNewLineCharacter, &newline, "newline")) != 0) ||
            (!spec.chunks.empty() && (status = set(ZkTarnixParamDataLen64, &length, "data length")) != 0) ||
            (spec.fileName != nullptr &&
             (status = set(ZkTarnixParamFileName, const_cast<char *>(spec.fileName), "file name")) != 0) ||
            (spec.contentType != nullptr &&
             (status = set(ZkTarnixParamContentType, const_cast<char *>(spec.contentType), "content type")) != 0) ||
            (status = set(ZkTarnixParamSenderInfo, &signerInfo, "sender")) != 0 ||
            (status = set(ZkTarnixParamRecipientList, recipient.list.get(), "recipients")) != 0 ||
            (status = set(ZkTarnixParamAES128CBC, static_cast<ZkRandomObject *>(random), "cipher")) != 0)
            return status;
    }
    // The signer signs with the context's generator and clock.
    const ZkTime signingTime{2026, 12, 16, 1, 2, 3};
    if (spec.pinContext &&
        ((status = CorxSetLibCtxClock(ctx, &signingTime)) != 0 ||
         (status = ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, static_cast<ZkRandomObject *>(random))) != 0)) {
        why = "clock or random";
        return status;
    }
    struct Restore {
        ZkLibCtx *ctx;
        ~Restore() {
            if (ctx == nullptr)
                return;
            ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, nullptr);
            CorxSetLibCtxClock(ctx, nullptr);
        }
    } restore{spec.pinContext ? ctx : nullptr};
    Policy policy = makePolicy(ctx, spec.header);
    if ((status = ZkTarnixWriteInit(writer.get(), policy.get(), nullptr, nullptr, random)) != 0) {
        why = "WriteInit";
        return status;
    }
    result = Written{};
    if (!spec.chunks.empty()) {
        if ((status = ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplTarnix, writer.get(), &result.predicted)) != 0) {
            why = "output length";
            return status;
        }
        std::uint64_t again = 0;
        result.secondQuery = ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplTarnix, writer.get(), &again);
    }
    std::size_t at = 0;
    for (std::size_t n : spec.chunks) {
        n = std::min(n, spec.data.size() - at);
        const unsigned char *input = spec.data.data() + at;
        status = stepWithShortBuffer(
            [&](unsigned char *out, ZkU32 size, ZkU32 *written) {
                return ZkTarnixWriteUpdate(writer.get(), random, input, ZkU32(n), out, size, written);
            },
            result.bytes, why);
        if (status != 0) {
            why = "Update at " + std::to_string(at) + ": " + why;
            return status;
        }
        at += n;
        if (at == spec.data.size())
            break;
    }
    static const unsigned char kNothing[1] = {0};
    const unsigned char *rest = at < spec.data.size() ? spec.data.data() + at : kNothing;
    const ZkU32 restLength = ZkU32(spec.data.size() - at);
    status = stepWithShortBuffer(
        [&](unsigned char *out, ZkU32 size, ZkU32 *written) {
            return ZkTarnixWriteFinal(writer.get(), random, rest, restLength, out, size, written);
        },
        result.bytes, why);
    if (status != 0)
        why = "Final: " + why;
    return status;
}

// Reads input through reader (made and ReadInit run by the caller) in the
// chunks that cuts give: every Update and Final repeated with the input not
// yet consumed, after 22 with the larger buffer it asks for and after 538
// with the recipient index set.  Returns 0 or the failing status.
inline int readSecure(ZkTarnixObject *reader, const Bytes &input, const std::vector<std::size_t> &cuts,
                      ZkPkcs7RecipientIndexInfo *index, Bytes &out, std::string &why) {
    Bytes buffer(4096);
    std::size_t pos = 0;
    auto step = [&](bool final, std::size_t end) -> int {
        for (int tries = 0; tries < 100000; ++tries) {
            static const unsigned char kNothing[1] = {0};
            const unsigned char *in = pos < end ? input.data() + pos : kNothing;
            const ZkU32 length = ZkU32(end - pos);
            ZkU32 consumed = 0, written = 0;
            const int status = final ? ZkTarnixReadFinal(reader, in, length, &consumed, buffer.data(),
                                                         ZkU32(buffer.size()), &written)
                                     : ZkTarnixReadUpdate(reader, in, length, &consumed, buffer.data(),
                                                          ZkU32(buffer.size()), &written);
            if (consumed > length) {
                why = "consumed more than given";
                return -1;
            }
            pos += consumed;
            if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                buffer.resize(std::max<std::size_t>(written, buffer.size() + 1));
                continue;
            }
            if (status == ZK_ERROR_CHOOSE_RECIPIENT) {
                out.insert(out.end(), buffer.begin(), buffer.begin() + written);
                if (int s = ZkSetTarnixParam(reader, ZkTarnixParamRecipientIndex, index); s != 0) {
                    why = "recipient index";
                    return s;
                }
                continue;
            }
            if (status != 0) {
                why = final ? "Final" : "Update";
                return status;
            }
            out.insert(out.end(), buffer.begin(), buffer.begin() + written);
            if (final || pos == end || (consumed == 0 && written == 0))
                return 0;
        }
        why = "no progress";
        return -1;
    };
    for (std::size_t cut : cuts)
        if (cut > pos && cut <= input.size())
            if (int status = step(false, cut); status != 0)
                return status;
    return step(true, input.size());
}

// Chunk plans: "-" one WriteFinal; "n" Updates of n bytes; "a,b,c" a cycle.
inline std::vector<std::size_t> chunkPlan(const std::string &text, std::size_t total) {
    std::vector<std::size_t> sizes, out;
    if (text == "-")
        return out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        sizes.push_back(std::stoul(text.substr(start, comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; at < total; ++i) {
        const std::size_t n = std::min(std::max<std::size_t>(sizes[i % sizes.size()], 1), total - at);
        out.push_back(n);
        at += n;
    }
    if (out.empty())
        out.push_back(0); // a data length of 0 still goes through one Update
    return out;
}

} // namespace tarnixlayout
