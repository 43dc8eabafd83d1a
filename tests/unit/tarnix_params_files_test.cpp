// tarnix_params_files_test.cpp - the secure-file parameters on real
// version-1 writers and readers: the writer's parameters in the states its
// steps reach, and what a reader (alone or under the generic reader)
// answers from a file written with a file name and a content type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbr-core/ibe/pellisk/common/qzparams.h"
#include "tarnix_write_support.h"

namespace tarnix_params_files_test {
namespace {

using Bytes = std::vector<unsigned char>;
using tarnixw::FileWriter;
using tarnixw::WriteOptions;
using tarnixw::Written;

Bytes data(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(i * 7 + 3);
    return out;
}

// Reads a whole file: Update over all of it, then Final, growing the
// output buffer when asked.  The recipient's key is given to the reader's
// EnvelopedData reader before the first byte.
struct ReadResult {
    int status = 0;
    Bytes out;
};

int step(ZkTarnixObject *reader, bool final, const unsigned char *in, ZkU32 length, ReadResult &r, ZkU32 *taken) {
    Bytes buffer(64);
    *taken = 0;
    for (;;) {
        ZkU32 produced = 0, consumed = 0;
        const int status = (final ? ZkTarnixReadFinal : ZkTarnixReadUpdate)(reader, in, length, &consumed,
                                                                           buffer.data(), ZkU32(buffer.size()),
                                                                           &produced);
        // What a refused call took stays taken: the repeat goes on after it.
        *taken += consumed;
        in += consumed;
        length -= consumed;
        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            buffer.resize(produced);
            continue;
        }
        if (status == 0)
            r.out.insert(r.out.end(), buffer.begin(), buffer.begin() + produced);
        return status;
    }
}

ReadResult readWhole(ZkTarnixObject *reader, const Bytes &file) {
    ReadResult r;
    if ((r.status = ZkTarnixReadInit(reader)) != 0)
        return r;
    std::size_t at = 0;
    while (at < file.size()) {
        ZkU32 taken = 0;
        if ((r.status = step(reader, false, file.data() + at, ZkU32(file.size() - at), r, &taken)) != 0)
            return r;
        if (taken == 0)
            break;
        at += taken;
    }
    ZkU32 taken = 0;
    r.status = step(reader, true, file.data() + at, ZkU32(file.size() - at), r, &taken);
    return r;
}

std::string text(ZkTarnixObject *object, ZkTarnixParam param, int *status) {
    char *answer = nullptr;
    *status = ZkGetTarnixParam(object, param, reinterpret_cast<void **>(&answer));
    return *status == 0 && answer != nullptr ? std::string(answer) : std::string();
}

class TarnixParamsFiles : public ::testing::Test {
protected:
    // Gives reader (a version-1 reader) the recipient key of the file.
    void giveRecipient(ZkTarnixObject *reader, const Bytes &file, std::size_t prefix) {
        const Bytes envelope(file.begin() + long(prefix), file.end());
        Bytes der;
        key_ = writer_.recipientKey(envelope, der);
        id_ = writer_.env().identity(der);
        ZkPkcs7RecipientKeyInfo info{id_.get(), key_.get()};
        ASSERT_EQ(ZkSetPkcs7Param(reader->envelopedData, ZkPkcs7ParamRecipient, &info), 0);
    }

    FileWriter writer_;
    ibeobj::Key key_;
    qbr::test::ri::Identity id_;
};

// What a reader answers from the descriptor of a file it read, the file
// name ending before its first ';'.
TEST_F(TarnixParamsFiles, ReaderAnswersFromTheFileItRead) {
    struct Case {
        const char *name;
        const char *type;
        const char *nameRead;
        const char *typeRead;
        bool lf;
    };
    const Case cases[] = {
        {"report.pdf", "application/pdf", "report.pdf", "application/pdf", false},
        {"quarterly;draft.pdf", "text/csv", "quarterly", "text/csv", true},
        {nullptr, nullptr, "", "application/octet-stream", false},
        {"a b=c.txt", "text/plain; charset=UTF-8", "a b=c.txt", "text/plain", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(none)");
        WriteOptions o;
        o.fileName = c.name;
        o.contentType = c.type;
        o.lf = c.lf;
        const Bytes payload = data(1000);
        const Written w = writer_.write(payload, o);
        ASSERT_EQ(w.status, 0) << w.where;

        ZkTarnixObject *reader = nullptr;
        ASSERT_EQ(ZkCreateTarnixObject(writer_.ctx(), ZkTarnixImplRead, nullptr, &reader), 0);
        const tarnixw::Tarnix holder(reader);
        giveRecipient(reader, w.out, tarnixw::versionPrefix(c.lf).size());
        int status = 0;
        text(reader, ZkTarnixParamFileName, &status);
        EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);  // nothing read yet
        const ReadResult r = readWhole(reader, w.out);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out, payload);

        EXPECT_EQ(text(reader, ZkTarnixParamFileName, &status), c.nameRead);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(text(reader, ZkTarnixParamContentType, &status), c.typeRead);
        EXPECT_EQ(status, 0);
        ZkTarnixContentDescriptorList *list = nullptr;
        ASSERT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamContentDescriptors, reinterpret_cast<void **>(&list)), 0);
        ASSERT_EQ(list->count, 1u);
        const std::string line = std::string("content-type: ") + (c.type ? c.type : "application/octet-stream") +
                                 "; file-name=" + (c.name ? c.name : "") + ";";
        EXPECT_EQ(list->lines[0], line);

        ZkTime *when = nullptr;
        ASSERT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamMessageTime, reinterpret_cast<void **>(&when)), 0);
        EXPECT_EQ(when->year, 2026);  // the writer's fixed clock
        EXPECT_EQ(when->second, 3);
        ZkIdentityList *signers = nullptr;
        EXPECT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamSignerList, reinterpret_cast<void **>(&signers)), 0);
        // Writer parameters stay refused on a reader.
        EXPECT_EQ(ZkSetTarnixParam(reader, ZkTarnixParamFileName, const_cast<char *>("x")),
                  ZK_ERROR_INVALID_TARNIX_OBJ);
    }
}

TEST_F(TarnixParamsFiles, GenericReaderAnswersAsTheVersion1Reader) {
    WriteOptions o;
    o.fileName = "notes;v2.txt";
    o.contentType = "text/plain";
    const Bytes payload = data(300);
    const Written w = writer_.write(payload, o);
    ASSERT_EQ(w.status, 0) << w.where;
    ZkTarnixObject *generic = nullptr;
    ASSERT_EQ(ZkCreateTarnixObject(writer_.ctx(), ZkTarnixImplReadGeneric, nullptr, &generic), 0);
    const tarnixw::Tarnix holder(generic);
    // The generic reader tries the version-1, version-2 and PDF readers,
    // in this order: the first child is the version-1 reader.
    const auto *children = static_cast<const CorxGenericReadCtx *>(generic->implCtx);
    ASSERT_EQ(children->count, 3u);
    ZkTarnixObject *child = children->entries[0].child;
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->messageKind, qbr::tarnix::kKindV1);
    giveRecipient(child, w.out, tarnixw::versionPrefix(false).size());
    const ReadResult r = readWhole(generic, w.out);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, payload);
    // Only the version-1 child is left, and answers for the reader.
    ZkTarnixObject *left = nullptr;
    ASSERT_EQ(CorxGetTargetObjectForGenericTarnixReader(generic, &left), 0);
    EXPECT_EQ(left, child);
    int status = 0;
    EXPECT_EQ(text(generic, ZkTarnixParamFileName, &status), "notes");
    EXPECT_EQ(text(generic, ZkTarnixParamContentType, &status), "text/plain");
    ZkTime *when = nullptr;
    EXPECT_EQ(ZkGetTarnixParam(generic, ZkTarnixParamMessageTime, reinterpret_cast<void **>(&when)), 0);
}

// The writer's parameters in the states its own steps reach.
TEST_F(TarnixParamsFiles, WriterParametersFollowTheWriterState) {
    qbr::test::signedtest::Random random(writer_.ctx(), true);
    ZkPolicyCtx *policy = nullptr;
    ASSERT_EQ(ZkCreatePolicyCtx(writer_.ctx(), tarnixw::bfPolicyImpl, nullptr, &policy), 0);
    Written w;
    WriteOptions o;
    tarnixw::Tarnix object = writer_.started(o, random, w);
    ASSERT_EQ(w.status, 0) << w.where;
    ZkTarnixObject *t = object.get();
    ZkU32 lf = 10, type = 2;
    ASSERT_EQ(ZkTarnixWriteInit(t, policy, nullptr, nullptr, random), 0);
    EXPECT_EQ(t->state, 0x9000u);
    // After Init only the data length is still taken.
    EXPECT_EQ(ZkSetTarnixParam(t, ZkTarnixParamFileName, const_cast<char *>("late")), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkSetTarnixParam(t, ZkTarnixParamContentType, const_cast<char *>("a/b")), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkSetTarnixParam(t, ZkTarnixParamNewLineCharacter, &lf), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkSetTarnixParam(t, ZkTarnixParamMessageType, &type), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkSetTarnixParam(t, ZkTarnixParamAES128CBC, random), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkTarnixWriteInit(t, policy, nullptr, nullptr, random), ZK_ERROR_INVALID_CALL_ORDER);
    std::uint64_t length = 5;
    ASSERT_EQ(ZkSetTarnixParam(t, ZkTarnixParamDataLen64, &length), 0);
    EXPECT_EQ(ZkSetTarnixParam(t, ZkTarnixParamDataLen64, &length), ZK_ERROR_INVALID_TARNIX_OBJ);
    // The first output begins: no data length any more.
    const Bytes part = data(2);
    ZkU32 needed = 0;
    ASSERT_EQ(ZkTarnixWriteUpdate(t, random, part.data(), 2, nullptr, 0, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(needed);
    ASSERT_EQ(ZkTarnixWriteUpdate(t, random, part.data(), 2, out.data(), needed, &needed), 0);
    EXPECT_EQ(t->state, 0x8004u);
    EXPECT_EQ(ZkSetTarnixParam(t, ZkTarnixParamDataLen64, &length), ZK_ERROR_INVALID_CALL_ORDER);
    int status = 0;
    EXPECT_EQ(text(t, ZkTarnixParamFileName, &status), "");
    EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
    // Reader parameters refuse a writer.
    void *answer = nullptr;
    EXPECT_EQ(ZkGetTarnixParam(t, ZkTarnixParamSignerList, &answer), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkGetTarnixParam(t, ZkTarnixParamRecipientList, &answer), ZK_ERROR_INVALID_TARNIX_OBJ);
    object.reset();
    ZkDestroyPolicyCtx(&policy);
}


// A reader that must be told who the caller is stops with 538; the
// recipients are then read through the secure-file object.
TEST_F(TarnixParamsFiles, RecipientsOfAReaderWaitingForItsRecipient) {
    const Written w = writer_.write(data(100), WriteOptions{});
    ASSERT_EQ(w.status, 0) << w.where;
    ZkTarnixObject *reader = nullptr;
    ASSERT_EQ(ZkCreateTarnixObject(writer_.ctx(), ZkTarnixImplRead, nullptr, &reader), 0);
    const tarnixw::Tarnix holder(reader);
    ASSERT_EQ(ZkTarnixReadInit(reader), 0);
    Bytes out(4096);
    ZkU32 consumed = 0, produced = 0;
    ASSERT_EQ(ZkTarnixReadUpdate(reader, w.out.data(), ZkU32(w.out.size()), &consumed, out.data(), ZkU32(out.size()),
                                 &produced),
              ZK_ERROR_CHOOSE_RECIPIENT);
    EXPECT_LT(consumed, w.out.size());
    ZkIdentityList *recipients = nullptr;
    ASSERT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamRecipientList, reinterpret_cast<void **>(&recipients)), 0);
    ZkU32 count = 0, last = 0;
    ASSERT_EQ(ZkGetIdentityListCount(recipients, &count, &last), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ZkSetTarnixParam(reader, ZkTarnixParamRecipientIndex, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The signers are not known yet.
    void *answer = nullptr;
    EXPECT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamSignerList, &answer), ZK_ERROR_GET_INFO_UNAVAILABLE);
}

// SenderId names the signer by identity: once, the identity kept by the
// SignedData writer.
TEST_F(TarnixParamsFiles, SenderIdOnceOnAVersion1Writer) {
    qbr::test::ri::Identity sender = writer_.env().identity(qbr::test::ri::golden("email_v1"));
    ZkTarnixObject *object = nullptr;
    ASSERT_EQ(ZkCreateTarnixObject(writer_.ctx(), ZkTarnixImplWrite, nullptr, &object), 0);
    EXPECT_EQ(ZkSetTarnixParam(object, ZkTarnixParamSenderId, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ASSERT_EQ(ZkSetTarnixParam(object, ZkTarnixParamSenderId, sender.get()), 0);
    ZkIdentityObject *kept = nullptr;
    ASSERT_EQ(CorxGetSignerIdObjRef(object->signedData, &kept), 0);
    EXPECT_NE(kept, nullptr);
    ZkReleaseObjectReferencePtr(kept);
    EXPECT_EQ(ZkSetTarnixParam(object, ZkTarnixParamSenderId, sender.get()), ZK_ERROR_INVALID_TARNIX_OBJ);
    // Once a sender is there, SenderInfo is refused too.
    const auto &signer = writer_.signer(qbr::test::cert::KeyKind::Dsa1024);
    ZkPkcs7SignerInfo info = signer.info();
    EXPECT_EQ(ZkSetTarnixParam(object, ZkTarnixParamSenderInfo, &info), ZK_ERROR_INVALID_TARNIX_OBJ);
    // A writer signing with a SignerInfo has no signer identity: accepted.
    ZkTarnixObject *second = nullptr;
    ASSERT_EQ(ZkCreateTarnixObject(writer_.ctx(), ZkTarnixImplWrite, nullptr, &second), 0);
    ASSERT_EQ(ZkSetTarnixParam(second, ZkTarnixParamSenderInfo, &info), 0);
    EXPECT_EQ(CorxGetSignerIdObjRef(second->signedData, &kept), ZK_ERROR_GET_INFO_UNAVAILABLE);
    ZkDestroyTarnixObject(&second);
    ZkDestroyTarnixObject(&object);
}

} // namespace
} // namespace tarnix_params_files_test
