// Tests of the secure mail's parameters and of its creation, parameter and
// verify calls: the matrix of tests/data/pellisk/param_cases.txt (which
// parameter, on which object in which state, with which selector and info,
// answers what; a refused set leaves the object as it was), the effects of
// the accepted sets, the implementations' refusals, and the verify call's
// refusal of a reader that has not finished.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_identity_list.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_surrender.h"
#include "quiblumo/zk_tarnix.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace pellisk_params_test {
namespace {

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(text.substr(from));
    return parts;
}

int keepGoing(ZkLibCtx *, void *, ZkSurrenderProgress *) { return 0; }

// A library context with what a mail reader needs and an identity to sign
// as.
class Env {
public:
    Env() {
        EXPECT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        EXPECT_EQ(ZkCreateRandomObject(ctx(), ZkRandomImplOpenSSLAutoSeed, nullptr, &random_), 0);
        const std::vector<unsigned char> der =
            qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/ibe_server/id_email.der");
        EXPECT_FALSE(der.empty());
        EXPECT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, mp_, &identity_), 0);
        EXPECT_EQ(ZkDecodeIdentity(der.data(), static_cast<ZkU32>(der.size()), decoders_, 2, nullptr, identity_), 0);
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        readInfo_ = ZkPkcs7ReadInfo{list.coders, list.count, decoders_, 2, mp_};
    }
    ~Env() {
        ZkDestroyIdentityObject(&identity_);
        ZkDestroyRandomObject(&random_);
        ZkDestroyMpIntCtx(&mp_);
    }
    ZkLibCtx *ctx() const { return context_.ctx(); }
    ZkRandomObject *random() const { return random_; }
    ZkMpIntCtx *mp() const { return mp_; }
    ZkIdentityObject *identity() const { return identity_; }
    ZkPkcs7ReadInfo *readInfo() { return &readInfo_; }

private:
    qbr::test::TestContext context_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkRandomObject *random_ = nullptr;
    ZkIdentityObject *identity_ = nullptr;
    ZkIdentitySchemaDecode decoders_[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    ZkPkcs7ReadInfo readInfo_{};
};

// An object of the kind a case names, gone with the scope.
class Object {
public:
    Object(Env &env, const std::string &kind) {
        if (kind == "mailw" || kind == "mailw9000")
            status_ = CorxCreatePelliskObject(env.ctx(), ZkPelliskImplWrite, nullptr, &object_);
        else if (kind == "mailr")
            status_ = CorxCreatePelliskObject(env.ctx(), ZkPelliskImplRead, env.readInfo(), &object_);
        else if (kind == "filew")
            status_ = ZkCreateTarnixObject(env.ctx(), ZkTarnixImplWrite, nullptr, &object_);
        else
            status_ = ZkCreateTarnixObject(env.ctx(), nullptr, nullptr, &object_);
        // The state WriteInit leaves; what it starts is not needed here.
        if (kind == "mailw9000" && object_ != nullptr)
            object_->state = 0x9000;
    }
    ~Object() { ZkDestroyTarnixObject(&object_); }
    ZkTarnixObject *get() const { return object_; }
    int status() const { return status_; }

private:
    ZkTarnixObject *object_ = nullptr;
    int status_ = 0;
};

ZkTarnixParam paramOf(const std::string &name) {
    if (name == "nl")
        return ZkPelliskParamNewLineCharacter;
    if (name == "len")
        return ZkPelliskParamDataLen;
    if (name == "len64")
        return ZkPelliskParamDataLen64;
    if (name == "aes")
        return ZkPelliskParamAES128CBC;
    if (name == "des3")
        return ZkPelliskParam3DESCBC;
    if (name == "sinfo")
        return ZkPelliskParamSenderInfo;
    if (name == "sid")
        return ZkPelliskParamSenderId;
    if (name == "surr")
        return ZkPelliskParamSurrenderCallback;
    return nullptr;
}

// What a writer shows of its parameters, to see that a refusal changed
// nothing.
struct Snapshot {
    ZkU32 state = 0, dataLen32 = 0, dataLenGiven = 0, newline = 0, sender = 0;
    std::uint64_t dataLen = 0;
    bool operator==(const Snapshot &o) const {
        return state == o.state && dataLen32 == o.dataLen32 && dataLenGiven == o.dataLenGiven &&
               newline == o.newline && sender == o.sender && dataLen == o.dataLen;
    }
};

Snapshot snapshot(const ZkTarnixObject *object) {
    Snapshot s;
    if (object == nullptr)
        return s;
    s.state = object->state;
    s.dataLen32 = object->dataLen32;
    s.dataLen = object->dataLen;
    s.dataLenGiven = object->dataLenGiven;
    if (object->messageKind == ZK_TARNIX_KIND_MAIL && (object->state & 0x8000) != 0 && object->implCtx != nullptr) {
        const auto *context = static_cast<const CorxWritePelliskCtx *>(object->implCtx);
        s.newline = context->newline.len;
        s.sender = context->senderSet;
    }
    return s;
}

TEST(PelliskParams, Matrix) {
    Env env;
    ZkSurrenderCallback callback{keepGoing, nullptr, nullptr, nullptr};
    for (const auto &line : qbr::test::readDataFile("pellisk/param_cases.txt")) {
        ASSERT_GE(line.fields.size(), 3u) << "line " << line.lineNumber;
        SCOPED_TRACE(line.fields[0]);
        Object object(env, line.fields[1]);
        ASSERT_EQ(object.status(), 0);
        for (std::size_t i = 2; i < line.fields.size(); ++i) {
            const std::vector<std::string> step = split(line.fields[i], ':');
            ASSERT_EQ(step.size(), 3u) << line.fields[i];
            const std::vector<std::string> selectorStatus = split(step[2], '=');
            ASSERT_EQ(selectorStatus.size(), 2u) << line.fields[i];
            const ZkU32 selector = static_cast<ZkU32>(std::stoul(selectorStatus[0]));
            const int expected = std::stoi(selectorStatus[1]);
            ZkTarnixParam param = paramOf(step[0]);
            ASSERT_NE(param, nullptr) << step[0];

            ZkU32 u32 = 0;
            std::uint64_t u64 = 0;
            ZkPkcs7SignerInfo badSigner{nullptr, nullptr, nullptr};
            void *info = nullptr;
            const std::string &kind = step[1];
            if (kind.rfind("u32.", 0) == 0) {
                u32 = static_cast<ZkU32>(std::stoul(kind.substr(4)));
                info = &u32;
            } else if (kind.rfind("u64.", 0) == 0) {
                u64 = std::stoull(kind.substr(4));
                info = &u64;
            } else if (kind == "id") {
                info = env.identity();
            } else if (kind == "rnd") {
                info = env.random();
            } else if (kind == "badsi") {
                info = &badSigner;
            } else if (kind == "cb") {
                info = &callback;
            }
            const Snapshot before = snapshot(object.get());
            // The parameter itself with the selector, as the mail's calls
            // pass them.
            const int status = param(object.get(), info, selector);
            EXPECT_EQ(status, expected) << line.fields[i];
            if (status != 0) {
                EXPECT_TRUE(snapshot(object.get()) == before) << line.fields[i] << ": a refusal changed the object";
            }
        }
    }
}

// What the accepted sets do.
TEST(PelliskParams, Effects) {
    Env env;
    Object writer(env, "mailw");
    ASSERT_EQ(writer.status(), 0);
    ZkTarnixObject *w = writer.get();
    EXPECT_EQ(w->messageKind, ZK_TARNIX_KIND_MAIL);
    EXPECT_EQ(w->state, 0xA000u);
    const auto *context = static_cast<const CorxWritePelliskCtx *>(w->implCtx);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->newline.len, 2u);

    ZkU32 lf = 10;
    EXPECT_EQ(CorxSetPelliskParam(w, ZkPelliskParamNewLineCharacter, &lf), 0);
    ASSERT_EQ(context->newline.len, 1u);
    EXPECT_EQ(context->newline.data[0], '\n');
    ZkU32 crlf = 0x0D0A;
    EXPECT_EQ(CorxSetPelliskParam(w, ZkPelliskParamNewLineCharacter, &crlf), 0);
    ASSERT_EQ(context->newline.len, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(context->newline.data), 2), "\r\n");

    ZkU32 length = 4242;
    EXPECT_EQ(CorxSetPelliskParam(w, ZkPelliskParamDataLen, &length), 0);
    EXPECT_EQ(w->dataLen, 4242u);
    EXPECT_EQ(w->dataLen32, 4242u);

    Object wide(env, "mailw");
    std::uint64_t big = (std::uint64_t{1} << 32) + 16;
    EXPECT_EQ(CorxSetPelliskParam(wide.get(), ZkPelliskParamDataLen64, &big), 0);
    EXPECT_EQ(wide.get()->dataLen, big);
    EXPECT_EQ(wide.get()->dataLen32, 0u);

    // Recipients go to the EnvelopedData writer, before WriteInit only.
    ZkIdentityList *list = nullptr;
    ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &list), 0);
    ZkU32 index = 0;
    ASSERT_EQ(ZkAddIdObjectToIdentityList(list, env.identity(), &index), 0);
    EXPECT_EQ(CorxSetPelliskParam(w, ZkTarnixParamRecipientList, list), 0);
    Object started(env, "mailw9000");
    EXPECT_EQ(CorxSetPelliskParam(started.get(), ZkTarnixParamRecipientList, list), ZK_ERROR_INVALID_PELLISK_OBJ);
    ZkDestroyIdentityList(&list);

    Object signer(env, "mailw");
    EXPECT_EQ(CorxSetPelliskParam(signer.get(), ZkPelliskParamSenderId, env.identity()), 0);
    EXPECT_EQ(static_cast<const CorxWritePelliskCtx *>(signer.get()->implCtx)->senderSet, 1u);

    // The mail's calls pass the mail selectors; a get of a set-only
    // parameter through them answers 14.
    void *answer = nullptr;
    EXPECT_EQ(CorxGetPelliskParam(w, ZkPelliskParamDataLen, &answer), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(CorxSetPelliskParam(w, nullptr, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxSetPelliskParam(nullptr, ZkPelliskParamDataLen, &length), ZK_ERROR_NULL_ARG);
}

// The implementations take only the mail selector and a fresh object; the
// creation call leaves nothing behind after a refusal.
TEST(PelliskParams, ImplementationRefusals) {
    Env env;
    ZkTarnixObject *object = nullptr;
    // The file's creation call passes 439: the mail's implementations refuse it.
    EXPECT_EQ(ZkCreateTarnixObject(env.ctx(), ZkPelliskImplWrite, nullptr, &object), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(ZkCreateTarnixObject(env.ctx(), ZkPelliskImplRead, env.readInfo(), &object), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(object, nullptr);
    // Info that is not a SignedData writer.
    EXPECT_EQ(CorxCreatePelliskObject(env.ctx(), ZkPelliskImplWrite, env.random(), &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(object, nullptr);
    // An object that already has an implementation.
    Object writer(env, "mailw");
    ZkTarnixObject *again = writer.get();
    EXPECT_EQ(ZkPelliskImplWrite(&again, nullptr, 433), ZK_ERROR_INVALID_PELLISK_OBJ);
    EXPECT_EQ(ZkPelliskImplRead(&again, nullptr, 433), ZK_ERROR_INVALID_PELLISK_OBJ);
    EXPECT_EQ(writer.get()->messageKind, ZK_TARNIX_KIND_MAIL);
    EXPECT_EQ(writer.get()->state, 0xA000u);
    // A SignedData writer given at creation is used and kept alive.
    ZkPkcs7Object *signedWriter = nullptr;
    ASSERT_EQ(ZkCreatePkcs7Object(env.ctx(), ZkPkcs7ImplWriteSignedECDSA, nullptr, &signedWriter), 0);
    ASSERT_EQ(CorxCreatePelliskObject(env.ctx(), ZkPelliskImplWrite, signedWriter, &object), 0);
    EXPECT_EQ(object->signedData, signedWriter);
    ZkDestroyPkcs7Object(&signedWriter);
    EXPECT_NE(object->signedData, nullptr);
    ZkDestroyTarnixObject(&object);
}

// Verify accepts only a finished mail reader; the file's verify refuses
// every mail reader.
TEST(PelliskParams, VerifyNeedsFinishedMail) {
    Env env;
    Object reader(env, "mailr");
    ASSERT_EQ(reader.status(), 0);
    ZkU32 result = 7;
    EXPECT_EQ(CorxPelliskVerifyMail(reader.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result),
              ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(ZkTarnixReadInit(reader.get()), 0);
    EXPECT_EQ(CorxPelliskVerifyMail(reader.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result),
              ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkTarnixVerify(reader.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result),
              ZK_ERROR_INVALID_CALL_ORDER);
    Object writer(env, "mailw");
    EXPECT_EQ(CorxPelliskVerifyMail(writer.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result),
              ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(CorxPelliskVerifyMail(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result),
              ZK_ERROR_NULL_ARG);
    // Reader facts before the end.
    void *answer = nullptr;
    EXPECT_EQ(CorxGetPelliskParam(reader.get(), ZkTarnixParamSignerList, &answer), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(CorxGetPelliskParam(reader.get(), ZkTarnixParamMessageTime, &answer), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(CorxGetPelliskParam(reader.get(), ZkTarnixParamContentDescriptors, &answer),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
}

// Memory running out at each allocation of the mail implementations: the
// creation answers 3 (or a status of the part that failed), leaves no
// object and frees everything it took.
TEST(PelliskParamsMemory, ImplementationsUnderFailingAllocations) {
    qbr::test::countingMemory().reset();
    // Without an error context: recorded failures would hold blocks of their own.
    qbr::test::TestContext context(false, qbr::test::countingMemoryImpl);
    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(context.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    ZkPkcs7ReadInfo readInfo{list.coders, list.count, decoders, 2, mp};
    auto &memory = qbr::test::countingMemory();
    for (ZkTarnixImpl impl : {ZkPelliskImplWrite, ZkPelliskImplRead}) {
        void *info = impl == ZkPelliskImplRead ? &readInfo : nullptr;
        bool succeeded = false;
        long failures = 0;
        for (long n = 1; n < 400 && !succeeded; ++n) {
            SCOPED_TRACE(n);
            const long live = memory.live.load();
            memory.failAt = memory.mallocCalls.load() + n;
            ZkTarnixObject *object = nullptr;
            const int status = CorxCreatePelliskObject(context.ctx(), impl, info, &object);
            memory.failAt = -1;
            if (status == 0) {
                succeeded = true;
                ASSERT_NE(object, nullptr);
                ZkDestroyTarnixObject(&object);
            } else {
                ++failures;
                EXPECT_EQ(object, nullptr);
                EXPECT_EQ(status, ZK_ERROR_MEMORY);
            }
            EXPECT_EQ(memory.live.load(), live) << "blocks left after status " << status;
        }
        EXPECT_TRUE(succeeded);
        // The object, the context, its lines and the two PKCS #7 objects
        // each take memory.
        EXPECT_GE(failures, 5);
    }
    ZkDestroyMpIntCtx(&mp);
}

} // namespace
} // namespace pellisk_params_test
