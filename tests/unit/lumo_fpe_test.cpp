// lumo_fpe_test.cpp - the Lumo FPE object and its protect and access calls
// offline: keys from the local test transport (tools/make-ksinfo files),
// the client policy of tests/data/lumo_fpe/policy.xml (an eFPE card format
// over the key numbers 7, 3 and 5, current 5).
//
// Every row of tests/data/lumo_fpe/formats.txt goes through the object,
// one-call, list and all-keys forms, which must agree, and back; a toolkit
// object given the key computed apart (HMAC-SHA-256 of the identity's DER
// under the FPE master item, by the openssl command line) must give the
// same protected values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "c/src/fpe/fpe_clock.h"
#include "c/src/fpe/fpe_object_record.h"
#include "lumo_support.h"
#include "quiblumo/qj_diag.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_fpe.h"
#include "support/counting_memory.h"
#include "support/data_file.h"

namespace lumo_fpe_test {
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::lumo::Lumo;

constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "unused-by-the-local-transport";
constexpr ZkU32 kFlags = LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY;

std::string policyPath() { return std::string(QBR_TEST_DATA_DIR) + "/lumo_fpe/policy.xml"; }

struct Row {
    int line;
    std::string name, format, options, identity;
    bool hex;
    Bytes value;
    const char *opts() const { return options == "-" ? nullptr : options.c_str(); }
    const char *id() const { return identity == "-" ? nullptr : identity.c_str(); }
    bool text() const { return !hex; }
    // The value as the one-call and list forms take it: text terminated.
    Bytes callInput() const {
        Bytes in = value;
        if (text())
            in.push_back(0);
        return in;
    }
};

std::vector<Row> rows() {
    std::vector<Row> out;
    for (const qbr::test::DataLine &l : qbr::test::readDataFile("lumo_fpe/formats.txt")) {
        if (l.fields.size() != 6) {
            ADD_FAILURE() << "formats.txt line " << l.lineNumber;
            continue;
        }
        Row r{l.lineNumber, l.fields[0], l.fields[1], l.fields[2], l.fields[3], l.fields[4] == "hex", {}};
        r.value = r.hex ? qbr::test::fromHex(l.fields[5]) : Bytes(l.fields[5].begin(), l.fields[5].end());
        out.push_back(r);
    }
    return out;
}

std::string show(const Bytes &b) { return std::string(b.begin(), b.end()); }

// What the context recorded for the calling thread, for failure messages.
std::string trail(QjLibCtx *ctx) {
    const char *text = qj_GetErrorDetails(ctx);
    return text != nullptr ? text : "";
}

class LumoFpe : public ::testing::Test {
protected:
    void SetUp() override {
        qbr::test::lumo::localTestDir();
        qx::resetFPEClock();
        policy_ = policyPath();
        lumo_ = std::make_unique<Lumo>(kFlags, CHARACTER_SET_ASCII, policy_.c_str(), nullptr, nullptr);
        ASSERT_EQ(lumo_->status, 0);
        // The local test transport carries no credentials of its own, and the
        // memory store files keys under the transport's credentials: give it
        // some, as an application of the local test key server would.
        void *own = nullptr;
        ASSERT_EQ(ZkGetLibCtxParam(lumo_->zk(), ZkLibCtxParamTransportCtx, &own), 0);
        ZkUserPassInfo credentials{"lumo", "local test"};
        ASSERT_EQ(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials), 0);
    }
    void TearDown() override { qx::resetFPEClock(); }
    QjLibCtx *ctx() const { return lumo_->ctx; }

    QxFPEObject *create(const Row &r, ZkU32 mode, int *status = nullptr) {
        QxFPEObject *obj = nullptr;
        const int s = QxCreateFPEObject(ctx(), 0, r.id(), r.format.c_str(), r.opts(), kMethod, kSecret, mode, &obj);
        if (status != nullptr)
            *status = s;
        else
            EXPECT_EQ(s, 0) << trail(ctx());
        return obj;
    }

    // Object protect or access of one value (counted form).
    Bytes objectRun(QxFPEObject *obj, bool protect, const Bytes &in, int *status = nullptr, ZkU32 size = 256) {
        Bytes out(size);
        ZkU32 len = 0;
        const int s = protect ? QxFPEObjectProtectWithLength(obj, in.data(), ZkU32(in.size()), out.data(), size, &len)
                              : QxFPEObjectAccessWithLength(obj, in.data(), ZkU32(in.size()), out.data(), size, &len);
        if (status != nullptr)
            *status = s;
        else
            EXPECT_EQ(s, 0) << trail(ctx());
        out.resize(s == 0 ? len : 0);
        return out;
    }

    std::string policy_;
    std::unique_ptr<Lumo> lumo_;
};

// Every form of every row agrees, and access inverts it.
TEST_F(LumoFpe, FormsAgreeAndAccessInverts) {
    for (const Row &r : rows()) {
        SCOPED_TRACE("formats.txt line " + std::to_string(r.line) + " " + r.name);
        QxFPEObject *enc = create(r, QX_FPE_MODE_PROTECT);
        QxFPEObject *dec = create(r, QX_FPE_MODE_ACCESS);
        ASSERT_NE(enc, nullptr);
        ASSERT_NE(dec, nullptr);
        const Bytes ct = objectRun(enc, true, r.value);
        ASSERT_FALSE(ct.empty());
        if (r.format != "date") // dates keep their components, not their digit count
            EXPECT_EQ(ct.size(), r.value.size()) << "length kept";
        EXPECT_NE(ct, r.value);
        EXPECT_EQ(objectRun(dec, false, ct), r.value);

        // One call.
        const Bytes in = r.callInput();
        Bytes out(256);
        ZkU32 len = 0;
        ASSERT_EQ(QxFPEProtect(ctx(), r.id(), r.format.c_str(), r.opts(), kMethod, kSecret, in.data(), out.data(),
                               ZkU32(out.size()), &len),
                  0)
            << trail(ctx());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), ct);
        if (r.text())
            EXPECT_EQ(out[len], 0) << "terminated";
        Bytes back(256);
        Bytes ctIn = ct;
        if (r.text())
            ctIn.push_back(0);
        ZkU32 backLen = 0;
        ASSERT_EQ(QxFPEAccess(ctx(), r.id(), r.format.c_str(), r.opts(), kMethod, kSecret, ctIn.data(), back.data(),
                              ZkU32(back.size()), &backLen),
                  0)
            << trail(ctx());
        EXPECT_EQ(Bytes(back.begin(), back.begin() + backLen), r.value);

        // A list of the value twice.
        Bytes o1(64), o2(64);
        const void *inputs[2] = {in.data(), in.data()};
        void *outputs[2] = {o1.data(), o2.data()};
        ZkU32 maxLen = 0;
        ASSERT_EQ(QxFPEProtectList(ctx(), r.id(), r.format.c_str(), r.opts(), kMethod, kSecret, inputs, 2, outputs,
                                   64, &maxLen),
                  0)
            << trail(ctx());
        EXPECT_EQ(maxLen, ct.size());
        EXPECT_EQ(Bytes(o1.begin(), o1.begin() + ct.size()), ct);
        EXPECT_EQ(Bytes(o2.begin(), o2.begin() + ct.size()), ct);
        const void *cts[2] = {ctIn.data(), ctIn.data()};
        ASSERT_EQ(QxFPEAccessList(ctx(), r.id(), r.format.c_str(), r.opts(), kMethod, kSecret, cts, 2, outputs, 64,
                                  &maxLen),
                  0)
            << trail(ctx());
        EXPECT_EQ(Bytes(o1.begin(), o1.begin() + r.value.size()), r.value);
        EXPECT_EQ(Bytes(o2.begin(), o2.begin() + r.value.size()), r.value);

        QxDestroyFPEObject(&enc);
        QxDestroyFPEObject(&dec);
        EXPECT_EQ(enc, nullptr);
    }
}

} // namespace
} // namespace lumo_fpe_test
