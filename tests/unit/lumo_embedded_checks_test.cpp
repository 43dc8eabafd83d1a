// The embedded API's checks, one case per line of
// tests/data/lumo/embedded_checks.txt: every refusal of QjCreateLibCtx,
// QjCreateFPE, QjProtect, QjAccess, QjGetFullIdentity and QjGetKeyNumbers
// in the order the checks are made, with its status, the function it is
// recorded under and its message; plus the defaults objects and the error
// texts of error-only contexts.
//
// The object handles of these cases are records built here with the FPE
// object's layout, so every check is reached without a key: the cases that
// get past the checks run in lumo_embedded_fpe_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "c/src/fpe/fpe_object_record.h"
#include "lumo_support.h"
#include "c/src/qjapi/qj_internal.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qx_clientid.h"

namespace lumo_embedded_checks_test {
namespace {

using qbr::test::lumo::errorEntries;
using qbr::test::lumo::hasEntry;

// Kept at namespace scope because parameter records store bare char pointers into it; a temporary
// string would leave them dangling before the call is made.
const std::string kPolicyFile = std::string(QBR_TEST_DATA_DIR) + "/policy/full.xml";

// One table row. How outcome is read depends on the call: "none", "erroronly" or
// "ctx:flags:charset" for libctx, a length for protect and access, "count:current" for keynumbers.
// The fpe and identity calls do not look at it.
struct Case {
    int line = 0;
    std::string call;
    // Besides parameter members, the keys include words that choose the arguments themselves:
    // params, handle, ctx and object, plus buffer and bufferSize for the identity call.
    std::map<std::string, std::string> settings;
    int status = 0;
    std::string function; // "-": nothing recorded
    std::string message;  // "-": no message checked
    std::string outcome;
};

// Cuts a line at each " | " and keeps empty fields, so the column count stays meaningful. "a | b"
// finds the bar at 1, stores "a", goes on from 4 and stores "b". A line without a separator comes
// back as one field.
std::vector<std::string> splitBars(const std::string &line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t bar = line.find(" | ", from);
        out.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            return out;
        // Skips the three characters of the separator.
        from = bar + 3;
    }
}

// Returns the rows in file order. The line number also counts blank and comment lines, so a
// failure message points at the real line of the table.
std::vector<Case> readCases() {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/lumo/embedded_checks.txt");
    EXPECT_TRUE(in.good());
    std::vector<Case> cases;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitBars(line);
        // An ASSERT macro returns without a value and cannot be used in a function that returns a
        // vector. The failure is recorded here, and the test below then skips the row before f[5]
        // could be read out of range.
        EXPECT_EQ(f.size(), 6u) << "line " << number;
        if (f.size() != 6)
            continue;
        Case c;
        c.line = number;
        c.call = f[0];
        std::istringstream words(f[1]);
        // Settings are separated by white space, so a value cannot contain a blank. A lone "-"
        // stands for no settings.
        for (std::string word; words >> word;) {
            if (word == "-")
                continue;
            // Splits at the first equals sign, so a value may hold more of them:
            // "format=pre4FormatType=cc@" gives the member format and the value
            // "pre4FormatType=cc@". A member named twice keeps its last value.
            const std::size_t eq = word.find('=');
            c.settings[word.substr(0, eq)] = word.substr(eq + 1);
        }
        c.status = std::stoi(f[2]);
        c.function = f[3];
        c.message = f[4];
        c.outcome = f[5];
        cases.push_back(c);
    }
    return cases;
}

// Texts of the settings, kept alive for the call.
const char *text(const std::string &value) {
    // The setters put the returned pointer straight into a parameter record, so the string has to
    // outlive the setter. The static list holds it until the program ends.
    static std::vector<std::string> keep;
    // NULL and <empty> are kept apart because a null pointer and an empty string are different
    // inputs to the checks.
    if (value == "NULL")
        return nullptr;
    if (value == "<empty>")
        return "";
    if (value == "@policy")
        return kPolicyFile.c_str();
    // Reserving up front keeps the strings from moving when more are added. A short string usually
    // stores its characters inside the object, so a reallocation would invalidate pointers already
    // handed out. This holds for up to 1024 kept texts in one run.
    keep.reserve(1024);
    keep.push_back(value);
    return keep.back().c_str();
}

// Base 0 lets the table choose the notation: "16" and "0x10" both give 16, while a leading zero
// means octal. Text that is not a number throws and ends the test.
ZkU32 number(const std::string &value) { return static_cast<ZkU32>(std::stoul(value, nullptr, 0)); }

// Applies member=value settings through a table of setters; an unknown
// member fails the case.
template <typename T>
void apply(const Case &c, T &params, const std::map<std::string, std::function<void(T &, const std::string &)>> &setters) {
    // The map iterates in member name order, not in the order written in the row, so a setter must
    // not depend on another one having run first.
    for (const auto &[member, value] : c.settings) {
        // These words select the arguments of the call and have no member to set; the run
        // functions and objectFor read them.
        if (member == "params" || member == "handle" || member == "ctx" || member == "object")
            continue;
        const auto setter = setters.find(member);
        // A fatal assertion leaves this function alone. The caller still makes its call with the
        // members set so far, but the test is already marked as failed.
        ASSERT_NE(setter, setters.end()) << "line " << c.line << ": unknown member " << member;
        setter->second(params, value);
    }
}

// Builds one table entry from a member name: the text used as the key and the field written come
// from the same token, so the two cannot drift apart. Both macros are undefined after the last
// table.
#define QJ_TEXT(S, m) {#m, [](S &p, const std::string &v) { p.m = text(v); }}
#define QJ_U32(S, m) {#m, [](S &p, const std::string &v) { p.m = number(v); }}

// A member that a row wants to set must be listed here; otherwise apply fails that row as an
// unknown member.
const std::map<std::string, std::function<void(QjLibCtxParams_v1 &, const std::string &)>> kLibCtxSetters = {
    QJ_U32(QjLibCtxParams_v1, magic), QJ_U32(QjLibCtxParams_v1, version), QJ_TEXT(QjLibCtxParams_v1, policyURL),
    QJ_TEXT(QjLibCtxParams_v1, policyFilePath), QJ_U32(QjLibCtxParams_v1, enableMemoryCache),
    QJ_TEXT(QjLibCtxParams_v1, storagePath), QJ_TEXT(QjLibCtxParams_v1, trustStorePath),
    QJ_U32(QjLibCtxParams_v1, encoding), QJ_TEXT(QjLibCtxParams_v1, productName),
    QJ_TEXT(QjLibCtxParams_v1, productVersion), QJ_TEXT(QjLibCtxParams_v1, osName),
    QJ_TEXT(QjLibCtxParams_v1, osVersion), QJ_TEXT(QjLibCtxParams_v1, deviceName),
    QJ_TEXT(QjLibCtxParams_v1, deviceVersion), QJ_U32(QjLibCtxParams_v1, allowShortFPE),
    QJ_U32(QjLibCtxParams_v1, allowNonHardwareRNG), QJ_U32(QjLibCtxParams_v1, diagSSLTrace)};

const std::map<std::string, std::function<void(QjFPEParams_v1 &, const std::string &)>> kFpeSetters = {
    QJ_U32(QjFPEParams_v1, magic),         QJ_U32(QjFPEParams_v1, version),  QJ_U32(QjFPEParams_v1, protect),
    QJ_U32(QjFPEParams_v1, access),        QJ_TEXT(QjFPEParams_v1, format),  QJ_TEXT(QjFPEParams_v1, identity),
    QJ_TEXT(QjFPEParams_v1, sharedSecret), QJ_TEXT(QjFPEParams_v1, userName), QJ_TEXT(QjFPEParams_v1, password),
    QJ_U32(QjFPEParams_v1, encoding)};

// Shared by the protect and access rows, which swap the roles: the first buffer is always the
// input, the second the output. They live at namespace scope so that the setters need no captures.
std::vector<unsigned char> gInput(32, '4');
std::vector<unsigned char> gOutput(64, 0);
// Eight entries leave room for the three key numbers of a FakeObject.
std::vector<ZkU32> gKeyNumbersOut(8, 0);

// For the two buffers any word but NULL selects the shared buffer. Lengths are passed on as
// written and not compared with the 32 input or 64 output bytes, so a row that claims more must be
// one the checks refuse. The key number is signed, hence stoi in place of number.
const std::map<std::string, std::function<void(QjProtectParams_v1 &, const std::string &)>> kProtectSetters = {
    QJ_U32(QjProtectParams_v1, magic),
    QJ_U32(QjProtectParams_v1, version),
    {"plaintext", [](QjProtectParams_v1 &p, const std::string &v) { p.plaintext = v == "NULL" ? nullptr : gInput.data(); }},
    QJ_U32(QjProtectParams_v1, plaintextLen),
    {"ciphertext", [](QjProtectParams_v1 &p, const std::string &v) { p.ciphertext = v == "NULL" ? nullptr : gOutput.data(); }},
    QJ_U32(QjProtectParams_v1, ciphertextBufferSize),
    {"keyNumber", [](QjProtectParams_v1 &p, const std::string &v) { p.keyNumber = std::stoi(v); }}};

// Mirrors the protect table, with the ciphertext now read from the input buffer and the plaintext
// written to the output buffer.
const std::map<std::string, std::function<void(QjAccessParams_v1 &, const std::string &)>> kAccessSetters = {
    QJ_U32(QjAccessParams_v1, magic),
    QJ_U32(QjAccessParams_v1, version),
    {"ciphertext", [](QjAccessParams_v1 &p, const std::string &v) { p.ciphertext = v == "NULL" ? nullptr : gInput.data(); }},
    QJ_U32(QjAccessParams_v1, ciphertextLen),
    {"plaintext", [](QjAccessParams_v1 &p, const std::string &v) { p.plaintext = v == "NULL" ? nullptr : gOutput.data(); }},
    QJ_U32(QjAccessParams_v1, plaintextBufferSize)};

const std::map<std::string, std::function<void(QjGetKeyNumbersParams_v1 &, const std::string &)>> kKeyNumberSetters = {
    QJ_U32(QjGetKeyNumbersParams_v1, magic), QJ_U32(QjGetKeyNumbersParams_v1, version),
    {"keyNumbers",
     [](QjGetKeyNumbersParams_v1 &p, const std::string &v) { p.keyNumbers = v == "NULL" ? nullptr : gKeyNumbersOut.data(); }},
    QJ_U32(QjGetKeyNumbersParams_v1, keyNumbersBufferSize)};

#undef QJ_TEXT
#undef QJ_U32

// A library context for the object cases: the policy file, memory store.
struct Context {
    QjLibCtx *ctx = nullptr;
    // A constructor cannot use a fatal assertion, so a failed creation is only recorded here.
    // Tests that use this type therefore check ctx for null before going on.
    Context() {
        QjLibCtxParams_v1 p = QjLibCtxParamsDefaults_v1;
        p.policyFilePath = kPolicyFile.c_str();
        EXPECT_EQ(QjCreateLibCtx(&p, &ctx), 0) << QjGetErrorDetails(ctx);
    }
    // Also runs when creation left ctx null; the destroy function accepts a pointer to a null
    // handle and returns 0.
    ~Context() { QjDestroyLibCtx(&ctx); }
};

// A record with the FPE object's layout, bound "now" so that no rebuild is
// due, for the checks that come before any key is used.
struct FakeObject {
    // The record points into its own FakeObject (the mark, the table name, the key number list),
    // so an object must not be copied or moved after construction. The tests keep it as a local or
    // behind a unique_ptr.
    QxFPEObject record{};
    std::vector<ZkU32> keyNumbers{3, 5, 9};
    char tableName[8] = "cards";
    int boundMark = 0;
    // Builds a valid object first and then spoils or extends it according to the kind. A kind that
    // matches no branch stays a plain protect object.
    FakeObject(QjLibCtx *owner, const std::string &kind) {
        // The owner matters even for refused calls: it is the context whose error text is read
        // back through the object.
        record.header = QjObjHeader{QJ_OBJECT_MAGIC, QJ_OBJECT_TYPE_FPE, owner};
        record.mode = kind == "access" ? QX_FPE_MODE_ACCESS : QX_FPE_MODE_PROTECT;
        record.initialised = 1;
        // Marks the record bound; the cases never reach a call that uses it.
        record.fpe = reinterpret_cast<ZkFPEObject *>(&boundMark);
        // An hour ahead of the clock, so the age of the record stays negative throughout a run
        // shorter than that.
        record.initialisationTime = std::time(nullptr) + 3600;
        // The numbers 3, 5 and 9 with 5 as the current one are what the keynumbers rows compare
        // against; change them together.
        if (kind == "efpe") {
            record.tableName = tableName;
            record.keyNumbers = keyNumbers.data();
            record.keyNumberCount = static_cast<ZkU32>(keyNumbers.size());
            record.currentKeyNumber = 5;
        }
        if (kind == "efpenone")
            record.tableName = tableName; // an eFPE object that holds no list
        // The magic is overwritten last, so the rest of the header stays well formed and a refusal
        // can come from this value alone.
        if (kind == "destroyed")
            record.header.magic = QJ_OBJECT_MAGIC_DESTROYED;
        if (kind == "invalid")
            record.header.magic = 0x12345678u;
        // The type is changed through the test hook after construction, leaving magic and owner
        // intact.
        if (kind == "type3") {
            EXPECT_EQ(qjTest_SetObjTypeId(&record, 3), 0);
        }
        if (kind == "type9") {
            EXPECT_EQ(qjTest_SetObjTypeId(&record, 9), 0);
        }
    }
};

// Picks the handle for a row: the kind named by "object", or the fallback of the call. The caller
// owns the record through fake and must keep it alive for as long as the returned pointer is used.
// "libctx" passes the context itself, a real handle of the wrong type.
void *objectFor(const Case &c, const std::string &fallback, QjLibCtx *ctx, std::unique_ptr<FakeObject> &fake) {
    const auto it = c.settings.find("object");
    const std::string kind = it == c.settings.end() ? fallback : it->second;
    if (kind == "NULL")
        return nullptr;
    if (kind == "libctx")
        return ctx;
    fake = std::make_unique<FakeObject>(ctx, kind);
    return &fake->record;
}

// A member missing from the row counts as no match, so defaults apply unless the row says
// otherwise.
bool has(const Case &c, const std::string &member, const std::string &value) {
    const auto it = c.settings.find(member);
    return it != c.settings.end() && it->second == value;
}

// The recorded entries of a case: none when "-", else an entry of the
// function with the message (any message for "-").
void expectRecorded(const Case &c, QjLibCtx *ctx) {
    const auto entries = errorEntries(ctx);
    // This can hold only if the context had no earlier records, which is why the callers that
    // share a context clear its error stack just before the call.
    if (c.function == "-") {
        EXPECT_TRUE(entries.empty()) << "line " << c.line << ": " << QjGetErrorDetails(ctx);
        return;
    }
    EXPECT_TRUE(hasEntry(entries, c.function, c.message == "-" ? nullptr : c.message.c_str()))
        << "line " << c.line << ": " << QjGetErrorDetails(ctx);
    // Looks at the public text too, since the entries and the formatted details are read by
    // different functions.
    if (c.message != "-") {
        EXPECT_NE(std::string(QjGetErrorDetails(ctx)).find("Description: " + c.message), std::string::npos);
    }
}

// Creates a context of its own for the row instead of using the shared one. A row starts from the
// defaults plus a working policy file and writes just what differs.
void runLibCtx(const Case &c) {
    QjLibCtxParams_v1 params = QjLibCtxParamsDefaults_v1;
    params.policyFilePath = kPolicyFile.c_str();
    apply(c, params, kLibCtxSetters);
    // An address that cannot be a context, used for comparison and never followed. With
    // "handle=set" the variable starts with it, and creation must replace it, with null or with a
    // new context.
    QjLibCtx *sentinel = reinterpret_cast<QjLibCtx *>(&params);
    QjLibCtx *handle = has(c, "handle", "set") ? sentinel : nullptr;
    const int status = QjCreateLibCtx(has(c, "params", "NULL") ? nullptr : &params,
                                      has(c, "handle", "NULL") ? nullptr : &handle);
    EXPECT_EQ(status, c.status) << "line " << c.line;
    ASSERT_NE(handle, sentinel) << "line " << c.line;
    // With "handle=NULL" the local variable is never passed and stays null, so such a row belongs
    // here as well.
    if (c.outcome == "none") {
        EXPECT_EQ(handle, nullptr) << "line " << c.line;
        return;
    }
    ASSERT_NE(handle, nullptr) << "line " << c.line;
    ZkU32 flags = 0;
    // Starts at 99 so that a hook which succeeds without writing the value would not look like
    // character set 0.
    ZkU32 charset = 99;
    EXPECT_EQ(qjTest_GetLibCtxFlags(&handle, &flags), 0);
    EXPECT_EQ(qjTest_GetLibCtxCharSet(&handle, &charset), 0);
    if (c.outcome == "erroronly") {
        EXPECT_EQ(flags, LIB_CTX_ERROR_ONLY) << "line " << c.line;
    } else if (c.outcome.rfind("ctx:", 0) == 0) {
        // For "ctx:0x10:2" the search from 4 finds the colon at 8, giving flags 0x10 (four
        // characters from 4) and charset 2.
        const std::size_t colon = c.outcome.find(':', 4);
        EXPECT_EQ(flags, number(c.outcome.substr(4, colon - 4))) << "line " << c.line;
        EXPECT_EQ(charset, number(c.outcome.substr(colon + 1))) << "line " << c.line;
    }
    // A failed creation may still hand out a context, and its error records are then read from
    // that new handle. They must be read before the destroy call below.
    if (c.status != 0)
        expectRecorded(c, handle);
    else
        EXPECT_TRUE(errorEntries(handle).empty()) << "line " << c.line;
    EXPECT_EQ(QjDestroyLibCtx(&handle), 0);
    EXPECT_EQ(handle, nullptr);
}

// The preset members form a plausible protect request, so a row needs to name just the member it
// breaks.
void runFpe(const Case &c, QjLibCtx *ctx) {
    QjFPEParams_v1 params = QjFPEParamsDefaults_v1;
    params.protect = 1;
    params.format = "pre4FormatType=cc@";
    params.identity = "alice@localtest.qro";
    params.sharedSecret = "secret";
    apply(c, params, kFpeSetters);
    std::unique_ptr<FakeObject> fake;
    QjLibCtx *target = ctx;
    if (has(c, "ctx", "NULL"))
        target = nullptr;
    // Passes an FPE record where a library context is expected, to reach the check of the object
    // type.
    if (has(c, "ctx", "fpe")) {
        fake = std::make_unique<FakeObject>(ctx, "protect");
        target = reinterpret_cast<QjLibCtx *>(&fake->record);
    }
    QxFPEObject *sentinel = reinterpret_cast<QxFPEObject *>(&params);
    QxFPEObject *out = has(c, "handle", "set") ? sentinel : nullptr;
    qj_clearErrorStack(ctx);
    const int status = QjCreateFPE(target, has(c, "params", "NULL") ? nullptr : &params,
                                   has(c, "handle", "NULL") ? nullptr : &out);
    EXPECT_EQ(status, c.status) << "line " << c.line;
    // Unlike context creation, this call is expected to leave the handle as it was: a preset value
    // stays and a null one stays null.
    EXPECT_EQ(out, has(c, "handle", "set") ? sentinel : nullptr) << "line " << c.line;
    expectRecorded(c, ctx);
}

// Takes params by value, so settings from one row never reach the next. The call argument adapts
// the API function and checks what it wrote, because the members to look at differ from call to
// call.
template <typename Params, typename Setters, typename Call>
void runObjectCall(const Case &c, QjLibCtx *ctx, Params params, const Setters &setters, Call call,
                   const std::string &fallback) {
    apply(c, params, setters);
    std::unique_ptr<FakeObject> fake;
    void *object = objectFor(c, fallback, ctx, fake);
    // Done after the object is built and right before the call, so the records examined afterwards
    // come from this call.
    qj_clearErrorStack(ctx);
    const int status = call(object, has(c, "params", "NULL") ? nullptr : &params);
    EXPECT_EQ(status, c.status) << "line " << c.line;
    expectRecorded(c, ctx);
}

// One context serves the rows that need an object or a context, while libctx rows create their
// own. Rows run in file order, and an unknown call name fails instead of being skipped.
TEST(LumoEmbeddedChecks, EveryCheckInOrder) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    int seen = 0;
    for (const Case &c : readCases()) {
        SCOPED_TRACE("line " + std::to_string(c.line));
        ++seen;
        if (c.call == "libctx") {
            runLibCtx(c);
        } else if (c.call == "fpe") {
            runFpe(c, context.ctx);
        } else if (c.call == "protect") {
            QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
            p.plaintext = gInput.data();
            p.plaintextLen = 16;
            p.ciphertext = gOutput.data();
            p.ciphertextBufferSize = static_cast<ZkU32>(gOutput.size());
            // A start value the call can be seen to change: an outcome of 77 means the length was
            // left alone, while 0 means it was reset.
            p.ciphertextLen = 77;
            runObjectCall(
                c, context.ctx, p, kProtectSetters,
                [&](void *object, QjProtectParams_v1 *params) {
                    const int status = QjProtect(object, params);
                    // The pointer is null for rows with "params=NULL", where there is no length to
                    // compare.
                    if (c.outcome != "-" && params != nullptr) {
                        EXPECT_EQ(params->ciphertextLen, number(c.outcome));
                    }
                    return status;
                },
                "protect");
        } else if (c.call == "access") {
            QjAccessParams_v1 p = QjAccessParamsDefaults_v1;
            p.ciphertext = gInput.data();
            p.ciphertextLen = 16;
            p.plaintext = gOutput.data();
            p.plaintextBufferSize = static_cast<ZkU32>(gOutput.size());
            // Same marker as for protect: 77 in the outcome column means untouched.
            p.plaintextLen = 77;
            runObjectCall(
                c, context.ctx, p, kAccessSetters,
                [&](void *object, QjAccessParams_v1 *params) {
                    const int status = QjAccess(object, params);
                    if (c.outcome != "-" && params != nullptr) {
                        EXPECT_EQ(params->plaintextLen, number(c.outcome));
                    }
                    return status;
                },
                "access");
        } else if (c.call == "identity") {
            // This function takes a bare buffer and size instead of a parameter record, so the row
            // is run by hand. Its settings do not pass through apply: "buffer=NULL" and
            // "bufferSize=0" have an effect, and other sizes leave the 64 bytes in place.
            std::vector<char> buffer(64, 0);
            std::unique_ptr<FakeObject> fake;
            void *object = objectFor(c, "protect", context.ctx, fake);
            qj_clearErrorStack(context.ctx);
            const int status = QjGetFullIdentity(object, has(c, "buffer", "NULL") ? nullptr : buffer.data(),
                                                 has(c, "bufferSize", "0") ? 0 : static_cast<ZkU32>(buffer.size()));
            EXPECT_EQ(status, c.status);
            expectRecorded(c, context.ctx);
        } else if (c.call == "keynumbers") {
            QjGetKeyNumbersParams_v1 p = QjGetKeyNumbersParamsDefaults_v1;
            p.keyNumbers = gKeyNumbersOut.data();
            p.keyNumbersBufferSize = static_cast<ZkU32>(gKeyNumbersOut.size());
            // Cleared for each row, so numbers written by an earlier row cannot pass as written by
            // this one.
            std::fill(gKeyNumbersOut.begin(), gKeyNumbersOut.end(), 0u);
            runObjectCall(
                c, context.ctx, p, kKeyNumberSetters,
                [&](void *object, QjGetKeyNumbersParams_v1 *params) {
                    const int status = QjGetKeyNumbers(static_cast<QxFPEObject *>(object), params);
                    // There is no null test here, so a row with "params=NULL" must have "-" as its
                    // outcome.
                    if (c.outcome != "-") {
                        // "3:5" expects a count of 3, current number 5 and the list 3, 5, 9. "3:-"
                        // expects the count while the output list stays untouched.
                        const std::size_t colon = c.outcome.find(':');
                        EXPECT_EQ(params->keyNumbersCount, number(c.outcome.substr(0, colon)));
                        if (c.outcome.substr(colon + 1) != "-") {
                            EXPECT_EQ(params->currentKeyNumber, number(c.outcome.substr(colon + 1)));
                            EXPECT_EQ(std::vector<ZkU32>(gKeyNumbersOut.begin(), gKeyNumbersOut.begin() + 3),
                                      (std::vector<ZkU32>{3, 5, 9}));
                        } else {
                            EXPECT_EQ(gKeyNumbersOut[0], 0u); // nothing written
                        }
                    }
                    return status;
                },
                "efpe");
        } else {
            ADD_FAILURE() << "line " << c.line << ": unknown call " << c.call;
        }
    }
    // Keeps a missing or empty table from passing as a run without failures.
    EXPECT_GT(seen, 0);
}

TEST(LumoEmbeddedChecks, DefaultsObjects) {
    // The magic numbers are written out here instead of taken from named constants, so a changed
    // definition shows up as a failure. Callers compiled earlier carry the old values.
    EXPECT_EQ(QjLibCtxParamsDefaults_v1.magic, 0x017B2231u);
    EXPECT_EQ(QjFPEParamsDefaults_v1.magic, 0x36ABCEACu);
    EXPECT_EQ(QjProtectParamsDefaults_v1.magic, 0x3673BD9Au);
    EXPECT_EQ(QjAccessParamsDefaults_v1.magic, 0x0BE9401Bu);
    EXPECT_EQ(QjGetKeyNumbersParamsDefaults_v1.magic, 0x3A545F4Du);
    for (ZkU32 version : {QjLibCtxParamsDefaults_v1.version, QjFPEParamsDefaults_v1.version,
                          QjProtectParamsDefaults_v1.version, QjAccessParamsDefaults_v1.version,
                          QjGetKeyNumbersParamsDefaults_v1.version})
        EXPECT_EQ(version, 1u);
    // The documented defaults; every other member zero or NULL.
    QjLibCtxParams_v1 libCtx{};
    libCtx.magic = 0x017B2231u;
    libCtx.version = 1;
    libCtx.enableMemoryCache = 1;
    // Compares whole records, so a member added later with a default other than zero fails here
    // until it is listed above.
    EXPECT_EQ(std::memcmp(&libCtx, &QjLibCtxParamsDefaults_v1, sizeof libCtx), 0);
    QjProtectParams_v1 protect{};
    protect.magic = 0x3673BD9Au;
    protect.version = 1;
    protect.keyNumber = -111111;
    EXPECT_EQ(std::memcmp(&protect, &QjProtectParamsDefaults_v1, sizeof protect), 0);
    QjFPEParams_v1 fpe{};
    fpe.magic = 0x36ABCEACu;
    fpe.version = 1;
    EXPECT_EQ(std::memcmp(&fpe, &QjFPEParamsDefaults_v1, sizeof fpe), 0);
    QjAccessParams_v1 access{};
    access.magic = 0x0BE9401Bu;
    access.version = 1;
    EXPECT_EQ(std::memcmp(&access, &QjAccessParamsDefaults_v1, sizeof access), 0);
    // Pointers are 64-bit and the members keep their documented order.
    EXPECT_EQ(offsetof(QjProtectParams_v1, plaintext), 8u);
    // Fixed offsets catch a member inserted, removed or resized ahead of these, which would break
    // callers built against the old layout even though the code still compiles.
    EXPECT_EQ(offsetof(QjProtectParams_v1, keyNumber), 40u);
    EXPECT_EQ(offsetof(QjLibCtxParams_v1, diagSSLTrace), 112u);
}

// The first handles are ones whose owner is not consulted, each with a fixed text of its own; the
// later ones must give the same text as their context.
TEST(LumoEmbeddedChecks, ErrorDetailsOfEveryHandle) {
    EXPECT_STREQ(QjGetErrorDetails(nullptr), "(NULL object passed; no error details available.)");
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    FakeObject destroyed(context.ctx, "destroyed");
    EXPECT_STREQ(QjGetErrorDetails(&destroyed.record), "Passed object was previously destroyed.");
    FakeObject invalid(context.ctx, "invalid");
    EXPECT_STREQ(QjGetErrorDetails(&invalid.record), "Passed object is invalid.");
    FakeObject type9(context.ctx, "type9");
    EXPECT_STREQ(QjGetErrorDetails(&type9.record),
                 "(Object passed has unrecognized type ID; no error details available.)");
    // An object, and an AES-typed handle, read their owner's text.
    FakeObject access(context.ctx, "access");
    QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
    // The default record has a null plaintext, so this call is refused with 8 and leaves the
    // message the following lines look for.
    EXPECT_EQ(QjProtect(&access.record, &p), 8);
    const std::string owner = QjGetErrorDetails(context.ctx);
    EXPECT_NE(owner.find("Encountered NULL when a plaintext buffer was expected."), std::string::npos);
    EXPECT_EQ(std::string(QjGetErrorDetails(&access.record)), owner);
    FakeObject type3(context.ctx, "type3");
    EXPECT_EQ(std::string(QjGetErrorDetails(&type3.record)), owner);
}

// Collects six bits per character and emits a byte whenever eight are there. For "TW" the values
// 19 and 22 make 1238 with 12 bits; shifted right by 4 that is 77, the letter M, and 4 bits wait
// for the next character.
std::string base64Decode(const std::string &text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos)
            break; // padding
        // Bits already emitted are not cleared. They drift off the top of the unsigned value, and
        // the 0xFF mask below keeps them out of the next byte.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    // Fewer than eight leftover bits are dropped, as they are just padding in a complete text.
    return out;
}

TEST(LumoEmbeddedChecks, ClientIdentifierFieldsReachTheIdentifier) {
    QjLibCtxParams_v1 p = QjLibCtxParamsDefaults_v1;
    p.policyFilePath = kPolicyFile.c_str();
    p.productName = "Shop";
    p.productVersion = "2.1";
    p.osName = "TestOS";
    p.deviceName = "Till";
    p.deviceVersion = "7";
    QjLibCtx *ctx = nullptr;
    ASSERT_EQ(QjCreateLibCtx(&p, &ctx), 0) << QjGetErrorDetails(ctx);
    char *text = nullptr;
    ASSERT_EQ(QxTestHook__getFormattedClientIdString(ctx, &text), 0);
    // Copied first, so the library's buffer can be released before the assertions below, which may
    // leave the test early.
    const std::string id = text;
    // The text goes back through the library's own release hook with its context, not through free
    // or delete.
    QxTestHook__QxFree(ctx, reinterpret_cast<void **>(&text));
    // "product/version" and the other fields in Base64 (RFC 4648).
    ASSERT_EQ(id.rfind("Shop/2.1 ", 0), 0u) << id;
    // Nine is the length of "Shop/2.1 " with its blank; the Base64 part starts right after it.
    const std::string rest = base64Decode(id.substr(9));
    EXPECT_NE(rest.find("os=\"TestOS\""), std::string::npos) << rest;
    // Device name and version are joined with a slash, while the operating system above, given
    // without a version, appears as the bare name.
    EXPECT_NE(rest.find("device=\"Till/7\""), std::string::npos) << rest;
    QjDestroyLibCtx(&ctx);
}

TEST(LumoEmbeddedChecks, CredentialsThatMayBeAbsent) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    const qbr::ErrorSite err(QxGetZkLibCtx(context.ctx), nullptr, "test", "test");
    struct Row {
        const char *secret, *user, *password;
        int status;
        ZkU32 method;
    };
    // No credentials at all is accepted with method 999, and a shared secret or a complete user
    // and password pair selects its own method. Half a pair, either way round, is a logic error.
    const Row rows[] = {
        {nullptr, nullptr, nullptr, 0, 999},     {"s", nullptr, nullptr, 0, QX_AUTH_METHOD_SHARED_SECRET},
        {nullptr, "u", "p", 0, QX_AUTH_METHOD_USER_PASSWORD}, {nullptr, "u", nullptr, QJ_ERROR_LOGIC, 0},
        {nullptr, nullptr, "p", QJ_ERROR_LOGIC, 0},
    };
    for (const Row &row : rows) {
        QxAuthParams auth{};
        EXPECT_EQ(qj_Convert_AuthInfo_OkToHaveNoAuth(err, row.secret, row.user, row.password, &auth), row.status);
        // A refused row makes no promise about the contents of auth, so nothing more is compared.
        if (row.status != 0)
            continue;
        EXPECT_EQ(auth.method, row.method);
        // The record lends the caller's texts: no copies.
        EXPECT_EQ(auth.sharedSecret, row.secret);
        // EXPECT_EQ on char pointers compares addresses, not characters, which is what shows that
        // nothing was copied. The caller's texts must therefore outlive the record.
        EXPECT_EQ(auth.userName, row.user);
        EXPECT_EQ(auth.password, row.password);
    }
}

TEST(LumoEmbeddedChecks, RandomBytesNeedTheContextsGenerator) {
    Context context;
    ASSERT_NE(context.ctx, nullptr);
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_EQ(qj_GenerateRandomBytes(context.ctx, a, sizeof a), 0);
    ASSERT_EQ(qj_GenerateRandomBytes(context.ctx, b, sizeof b), 0);
    // Two draws of 32 random bytes agree by chance with a probability of 2 to the power of -256,
    // so equal buffers mean a generator that repeats itself.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // An error-only context has no generator.
    QjLibCtx *errorOnly = nullptr;
    QjLibCtxParams_v1 bad = QjLibCtxParamsDefaults_v1;
    // A zero magic looks like a record not started from the defaults. Creation fails with that
    // status but still returns a context, which serves to report errors.
    bad.magic = 0;
    ASSERT_EQ(QjCreateLibCtx(&bad, &errorOnly), QJ_ERROR_MISSING_DEFAULTS);
    ASSERT_NE(errorOnly, nullptr);
    EXPECT_EQ(qj_GenerateRandomBytes(errorOnly, a, sizeof a), QJ_ERROR_LOGIC);
    EXPECT_NE(std::string(QjGetErrorDetails(errorOnly)).find("Uninitialized parameters structure."), std::string::npos);
    // An error-only context is a real allocation and has to be destroyed like a full one.
    QjDestroyLibCtx(&errorOnly);
}

TEST(LumoEmbeddedChecks, HooksRefuseNull) {
    EXPECT_EQ(qjTest_SetObjTypeId(nullptr, 3), 8);
    ZkU32 value = 0;
    EXPECT_EQ(qjTest_GetLibCtxFlags(nullptr, &value), 8);
    EXPECT_EQ(qjTest_GetLibCtxCharSet(nullptr, &value), 8);
    QjLibCtx *none = nullptr;
    // A pointer to a null handle is refused in the same way as a null pointer.
    EXPECT_EQ(qjTest_GetLibCtxFlags(&none, &value), 8);
    ZkFPEObject *zk = nullptr;
    EXPECT_EQ(qjTest_GetLastZkFPEObjCreated(nullptr, &zk), 8);
    EXPECT_EQ(qjTest_GetCacheRefreshDiagCounters(nullptr), 8);
    // Destroying is the exception: both forms of nothing to destroy return 0, so cleanup code can
    // call it unconditionally.
    EXPECT_EQ(QjDestroyLibCtx(nullptr), 0);
    EXPECT_EQ(QjDestroyLibCtx(&none), 0);
    QxFPEObject *fpe = nullptr;
    EXPECT_EQ(QjDestroyFPE(nullptr), 0);
    EXPECT_EQ(QjDestroyFPE(&fpe), 0);
}

} // namespace
} // namespace lumo_embedded_checks_test
