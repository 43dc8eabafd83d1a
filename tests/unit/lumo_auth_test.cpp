// Per-call credentials: conversion from method name and information string
// (a case table), copies, release, and the transports built from them
// without a network (the local test transport, identities that do not
// encode, unknown methods).
#include <gtest/gtest.h>

#include <string>

#include "lumo_support.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/qx_clientid.h"
#include "support/data_file.h"
#include "symkey_support.h"

namespace {

using qbr::test::DataLine;
using qbr::test::readDataFile;
using namespace qbr::test::lumo;

// Maps a table field to a C argument, so that a case can tell a null pointer from an empty string.
// The result may point into the field, which must outlive its use.
const char *arg(const std::string &field) {
    if (field == "<null>")
        return nullptr;
    return field == "<empty>" ? "" : field.c_str();
}

// Compares one credential with its table field under the same two markers. The ASSERT leaves just
// this helper, so the caller goes on to check the remaining fields.
void expectText(const char *actual, const std::string &expected, const char *what) {
    if (expected == "<null>") {
        EXPECT_EQ(actual, nullptr) << what;
        return;
    }
    ASSERT_NE(actual, nullptr) << what;
    EXPECT_EQ(std::string(actual), expected == "<empty>" ? "" : expected) << what;
}

TEST(LumoAuth, Conversions) {
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    int cases = 0;
    for (const DataLine &line : readDataFile("lumo/auth_conversions.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 7u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber) + ": " + f[0] + " " + f[1]);
        // The method starts at 99 so that a conversion which leaves it unset does not pass for one
        // that stored 0.
        QxAuthParams auth{nullptr, nullptr, nullptr, 99};
        const int status = QxintConvertAuth(lumo.ctx, arg(f[0]), arg(f[1]), &auth);
        EXPECT_EQ(status, std::stoi(f[2]));
        EXPECT_EQ(auth.method, static_cast<ZkU32>(std::stoul(f[3])));
        // Looking up the name alone must give the same method number as the full conversion, for
        // rejected lines too.
        EXPECT_EQ(QxintGetAuthMethod(lumo.ctx, arg(f[0])), auth.method);
        expectText(auth.userName, f[4], "user name");
        expectText(auth.password, f[5], "password");
        expectText(auth.sharedSecret, f[6], "shared secret");
        // A copy holds the same and is released alike.
        QxAuthParams copy{nullptr, nullptr, nullptr, 0};
        // The copy is made even when the conversion failed, so partly filled or empty structures
        // are duplicated as well.
        ASSERT_EQ(qx_AuthParamsdup(lumo.ctx, &copy, &auth), 0);
        expectText(copy.userName, f[4], "copied user name");
        expectText(copy.password, f[5], "copied password");
        expectText(copy.sharedSecret, f[6], "copied secret");
        EXPECT_EQ(copy.method, auth.method);
        // The copy is released first, then the original. If the two shared a string, the second
        // release would free it twice.
        EXPECT_EQ(QxintFreeAuth(lumo.ctx, &copy), 0);
        EXPECT_EQ(QxintFreeAuth(lumo.ctx, &auth), 0);
        // Release resets the pointers in the caller's structure, so no stale credential pointer is
        // left behind.
        EXPECT_EQ(auth.userName, nullptr);
        EXPECT_EQ(auth.password, nullptr);
        EXPECT_EQ(auth.sharedSecret, nullptr);
        EXPECT_EQ(auth.method, static_cast<ZkU32>(std::stoul(f[3]))); // the method stays
        // A failure records no credential: the information string appears in
        // no description.
        if (status != 0)
            for (const ZkErrorStackEntry &e : errorEntries(lumo.ctx))
                if (e.description != nullptr && f[1].size() > 2) {
                    // Information strings of one or two characters are skipped, since such short
                    // text could occur in a description by chance.
                    EXPECT_EQ(std::string(e.description).find(f[1]), std::string::npos) << e.description;
                }
        // The next line of the table must see just its own error entries.
        QxClearErrorCtx(lumo.ctx);
        ++cases;
    }
    // Guards against a table that is empty or cut short, with which the loop would pass without
    // testing much.
    EXPECT_GT(cases, 15);
}

TEST(LumoAuth, NullArguments) {
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    QxAuthParams auth{nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(QxintConvertAuth(nullptr, "SharedSecret", "x", &auth), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(QxintConvertAuth(lumo.ctx, nullptr, "x", &auth), ZK_ERROR_NULL_ARG);
    // This entry comes from the call with a null method name just above; the call before it had no
    // context to record in.
    EXPECT_TRUE(hasEntry(errorEntries(lumo.ctx), "QxintConvertAuth",
                         "Encountered NULL when a parameters structure pointer was expected."));
    EXPECT_EQ(QxintConvertAuth(lumo.ctx, "SharedSecret", "x", nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(qx_AuthParamsdup(lumo.ctx, &auth, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(qx_AuthParamsdup(lumo.ctx, nullptr, &auth), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(QxintFreeAuth(nullptr, &auth), ZK_ERROR_NULL_ARG);
    // Releasing a null structure succeeds, as free does with a null pointer, but a null context is
    // still an error.
    EXPECT_EQ(QxintFreeAuth(lumo.ctx, nullptr), 0);
    ZkTransportCtx *transport = nullptr;
    EXPECT_EQ(QxintCreateTransportCtxWithAuth(lumo.ctx, nullptr, nullptr, &transport), ZK_ERROR_NULL_ARG);
    QxAuthParams none{nullptr, nullptr, nullptr, 0};
    // A complete identity is supplied so that the method is what is left to reject: number 0 in
    // the structure first, then the unknown name "Other". In both cases the output pointer must
    // stay null.
    qbr::test::symkey::Identity id;
    ASSERT_EQ(qbr::test::symkey::makeIdentity(lumo.zk(), id, "x@d1.localhost", ZK_ID_ALG_AES_CBC, 128,
                                              "d1.localhost#1", "keys.d1.localhost"),
              0);
    EXPECT_EQ(QxintCreateTransportCtxWithAuth(lumo.ctx, id.id, &none, &transport), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(transport, nullptr);
    EXPECT_EQ(QxCreateTransportCtxWithAuth(lumo.ctx, id.id, "Other", "x", &transport), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(transport, nullptr);
}

// An identity that cannot be encoded fails both methods before any request.
TEST(LumoAuth, IdentityThatDoesNotEncode) {
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    ZkIdentityObject *empty = nullptr;
    // The identity object exists but is given no attributes, so the failure arises on encoding and
    // not from a null identity.
    ASSERT_EQ(ZkCreateIdentityObject(lumo.zk(), ZkIdentityImplBasic, nullptr, &empty), 0);
    for (const char *method : {"SharedSecret", "UserPassword"}) {
        SCOPED_TRACE(method);
        // Cleared for each method, otherwise the entry left by SharedSecret would satisfy the
        // check for UserPassword.
        QxClearErrorCtx(lumo.ctx);
        ZkTransportCtx *transport = nullptr;
        // The one information string suits both methods: it is a name and password pair for
        // UserPassword and plain secret text for SharedSecret.
        EXPECT_NE(QxCreateTransportCtxWithAuth(lumo.ctx, empty, method, "user:secret", &transport), 0);
        EXPECT_TRUE(hasEntry(errorEntries(lumo.ctx), "QxintCreateTransportCtxWithAuth",
                             "Failed to encode the identity."));
        ZkDestroyTransportCtx(&transport);
    }
    ZkDestroyIdentityObject(&empty);
}

// The transports carry what they were given: the pair, the district's
// secret, the client identifier and the trust store.
TEST(LumoAuth, TransportsCarryTheCredentials) {
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr, "file:/nowhere/ca.pem");
    ASSERT_EQ(lumo.status, 0);
    qbr::test::symkey::Identity id;
    ASSERT_EQ(qbr::test::symkey::makeIdentity(lumo.zk(), id, "x@d1.localhost", ZK_ID_ALG_AES_CBC, 128,
                                              "d1.localhost#1", "keys.d1.localhost"),
              0);
    ZkTransportCtx *https = nullptr;
    // The C++ literal stands for alice:open\:sesame. The first colon separates name and password;
    // the escaped one belongs to the password and loses its backslash, which gives open:sesame.
    ASSERT_EQ(QxCreateTransportCtxWithAuth(lumo.ctx, id.id, "UserPassword", "alice:open\\:sesame", &https), 0);
    EXPECT_NE(https->flags & ZK_TRANSPORT_FLAG_USER_PASS, 0u);
    EXPECT_STREQ(https->userPass.userName, "alice");
    EXPECT_STREQ(https->userPass.password, "open:sesame");
    char *expected = nullptr;
    // The library allocates this text. It serves for both transports below and goes back through
    // the library's own free hook after the last comparison.
    ASSERT_EQ(QxTestHook__getFormattedClientIdString(lumo.ctx, &expected), 0);
    EXPECT_STREQ(https->componentVersion, expected);
    ZkDestroyTransportCtx(&https);
    ZkTransportCtx *delegated = nullptr;
    ASSERT_EQ(QxCreateTransportCtxWithAuth(lumo.ctx, id.id, "SharedSecret", "s3cret", &delegated), 0);
    // SharedSecret leads to a delegated transport, told apart by its flag, yet it carries the same
    // client identifier as the user and password one.
    EXPECT_NE(delegated->flags & ZK_TRANSPORT_FLAG_DELEGATED, 0u);
    EXPECT_STREQ(delegated->componentVersion, expected);
    ZkDestroyTransportCtx(&delegated);
    QxTestHook__QxFree(lumo.ctx, reinterpret_cast<void **>(&expected));
    // A NULL shared secret has no length.
    ZkTransportCtx *none = nullptr;
    EXPECT_EQ(QxCreateTransportCtxWithAuth(lumo.ctx, id.id, "SharedSecret", nullptr, &none), ZK_ERROR_NULL_ARG);
    EXPECT_TRUE(hasEntry(errorEntries(lumo.ctx), "QxintCreateTransportCtxWithAuth",
                         "Failed to determine length of shared secret."));
    // Called although creation failed, so that a transport returned in spite of the error would
    // not leak.
    ZkDestroyTransportCtx(&none);
}

// With the local test transport every method converts, nothing is copied,
// and each operation gets the context's own transport, which outlives the
// operation's reference.
TEST(LumoAuth, LocalTestTransport) {
    const std::string dir = localTestDir();
    Lumo lumo(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_NO_POLICY | LIB_CTX_MEMORY_STORAGE, 0, nullptr, nullptr,
              nullptr);
    ASSERT_EQ(lumo.status, 0);
    // The context's own transport serves as the reference that every later pointer is compared
    // with.
    void *own = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamTransportCtx, &own), 0);
    for (const char *method : {"SharedSecret", "UserPassword", "Nonsense", ""}) {
        SCOPED_TRACE(method);
        QxAuthParams auth{nullptr, nullptr, nullptr, 0};
        // "no-colon" holds no separator for a user and password pair, and two of the methods are
        // unknown or empty; all are accepted because this transport needs no credentials.
        EXPECT_EQ(QxintConvertAuth(lumo.ctx, method, "no-colon", &auth), 0);
        EXPECT_EQ(auth.userName, nullptr);
        EXPECT_EQ(auth.sharedSecret, nullptr);
        ZkTransportCtx *transport = nullptr;
        // The identity may be null here, unlike with the network transports, since no district has
        // to be looked up in it.
        ASSERT_EQ(QxintCreateTransportCtxWithAuth(lumo.ctx, nullptr, &auth, &transport), 0);
        EXPECT_EQ(static_cast<void *>(transport), own);
        // This gives up the operation's reference. The next pass must receive the same transport
        // again, so the context's own hold on it has to survive each destroy.
        ASSERT_EQ(ZkDestroyTransportCtx(&transport), 0);
        QxintFreeAuth(lumo.ctx, &auth);
    }
    ZkTransportCtx *transport = nullptr;
    // The one-step form accepts an unknown method and a null information string together.
    ASSERT_EQ(QxCreateTransportCtxWithAuth(lumo.ctx, nullptr, "Bogus", nullptr, &transport), 0);
    ZkDestroyTransportCtx(&transport);
    // Still the context's transport, still usable.
    void *after = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamTransportCtx, &after), 0);
    EXPECT_EQ(after, own);
    const char *text = nullptr;
    // An equal pointer would not prove that the object is still alive, so a parameter is read
    // through it as well.
    EXPECT_EQ(ZkGetTransportParam(static_cast<ZkTransportCtx *>(after), ZkTransportParamComponentVersion, &text), 0);
    EXPECT_NE(text, nullptr);
}

} // namespace
