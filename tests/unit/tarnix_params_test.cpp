// tarnix_params_test.cpp - the secure-file parameters: the matrix of kind,
// state and selector read from tests/data/tarnix/param_matrix.txt, and what
// the accepted calls do (message type, newline, data length, file name and
// content type with their descriptor-line rules, the values a reader takes
// from its descriptor lines, sender and cipher on the PKCS #7 writers, the
// progress callback on the object and its PKCS #7 objects).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qbr-core/ibe/pkcs7/signed.h"
#include "signed_support.h"
#include "support/data_file.h"
#include "support/test_context.h"
#include "tarnix_seam.h"

namespace tarnix_params_test {
namespace {

using namespace qbr::test::tarnixseam;
using qbr::test::TestContext;
using qbr::test::readDataFile;

// Sets and gets parameters on objects placed directly in a chosen kind and state, then checks the
// status and what the object holds afterwards. In the table-driven part a data row goes through
// the name table, parseObject and RowInfo::parse to become one call, and a Snapshot taken before
// it shows whether a refused set left a trace. The remaining tests build their own objects and
// look at the fields behind the accepted calls: prefix, newline, lengths, texts, signer count and
// callback. Text answers go through getText, which keeps an empty answer apart from a missing one.
// An object is made anew for each row or case, so their order does not matter.
const std::map<std::string, ZkTarnixParam> &params() {
    // The keys are the spellings used in the first field of a data row, and a row whose name is
    // not here stops the matrix test. The bare-object test walks the same table, so an entry added
    // here is checked there as well, without any row in the data file.
    static const std::map<std::string, ZkTarnixParam> table = {
        {"MessageType", ZkTarnixParamMessageType},
        {"NewLineCharacter", ZkTarnixParamNewLineCharacter},
        {"DataLen", ZkTarnixParamDataLen},
        {"DataLen64", ZkTarnixParamDataLen64},
        {"AES128CBC", ZkTarnixParamAES128CBC},
        {"3DESCBC", ZkTarnixParam3DESCBC},
        {"SenderId", ZkTarnixParamSenderId},
        {"SenderInfo", ZkTarnixParamSenderInfo},
        {"RecipientList", ZkTarnixParamRecipientList},
        {"RecipientInfoList", ZkTarnixParamRecipientInfoList},
        {"RecipientIndex", ZkTarnixParamRecipientIndex},
        {"SignerList", ZkTarnixParamSignerList},
        {"MessageTime", ZkTarnixParamMessageTime},
        {"ContentDescriptors", ZkTarnixParamContentDescriptors},
        {"FileName", ZkTarnixParamFileName},
        {"ContentType", ZkTarnixParamContentType},
        {"CharacterSet", ZkTarnixParamCharacterSet},
        {"DataID", ZkTarnixParamDataID},
        {"InsecureDataID", ZkTarnixParamInsecureDataID},
        {"Timestamp", ZkTarnixParamTimestamp},
        {"InsecureAttribute", ZkTarnixParamInsecureAttribute},
        {"SecureAttribute", ZkTarnixParamSecureAttribute},
        {"SurrenderCallback", ZkTarnixParamSurrenderCallback},
    };
    return table;
}

// Ignores its arguments and returns 0. The tests only install it; no check here depends on it
// being called.
int keepGoing(ZkLibCtx *, void *, ZkSurrenderProgress *) { return 0; }
// Hands back the caller's own pointer as the copy, so nothing is allocated and a callback that has
// this copy function but no free function leaves nothing behind.
int copyData(ZkLibCtx *, void *data, void **copy) {
    *copy = data;
    return 0;
}

// The third field of a data row after parsing. The child count is nonzero only for the generic
// shapes gen1 and gen2.
struct ObjectShape {
    Seam seam;
    ZkU32 state;
    ZkU32 children;
};

// Splits "kind:state" at the first colon, the state being hexadecimal: "v1w:9000" gives the
// version-1 writer, state 0x9000 and no children. A missing colon or an unknown kind returns false
// and leaves the shape as it was. A state without hex digits does not return false: std::stoul
// throws.
bool parseObject(const std::string &text, ObjectShape *shape) {
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    // gen0, gen1 and gen2 name the same seam and differ only in the number of children, which is
    // why each kind maps to a pair.
    static const std::map<std::string, std::pair<Seam, ZkU32>> kinds = {
        {"bare", {Seam::Bare, 0}},        {"v1w", {Seam::V1Writer, 0}},  {"v1nw", {Seam::V1NoVersionWriter, 0}},
        {"mailw", {Seam::MailWriter, 0}}, {"v2w", {Seam::V2Writer, 0}},  {"v1r", {Seam::V1Reader, 0}},
        {"mailr", {Seam::MailReader, 0}}, {"v2r", {Seam::V2Reader, 0}},  {"gen0", {Seam::Generic, 0}},
        {"gen1", {Seam::Generic, 1}},     {"gen2", {Seam::Generic, 2}},
    };
    const auto found = kinds.find(text.substr(0, colon));
    if (found == kinds.end())
        return false;
    shape->seam = found->second.first;
    shape->children = found->second.second;
    shape->state = static_cast<ZkU32>(std::stoul(text.substr(colon + 1), nullptr, 16));
    return true;
}

// The info a row names, kept alive for the call.
struct RowInfo {
    // The value members are storage for what info points to; one call to parse fills those that
    // its field needs.
    ZkU32 u32 = 0;
    std::uint64_t u64 = 0;
    std::string text;
    void *answer = nullptr;
    ZkTarnixAttribute attribute{};
    std::string attrName, attrValue;
    ZkSurrenderCallback callback{};
    // Null, or a pointer to a member of this same RowInfo or to the characters of its text. A
    // copied or moved RowInfo would still point into the old one, so parse it where it will be
    // used.
    void *info = nullptr;

    // Turns the fourth field of a row into the pointer passed to the call: "u32:10" stores 10 in
    // u32 and points info at it, while "-" passes a null pointer. The rfind(prefix, 0) == 0 tests
    // ask whether the field starts with the prefix. False means the form is unknown, and the
    // matrix test then stops at that row.
    bool parse(const std::string &field) {
        if (field == "-") {
            info = nullptr;
        } else if (field.rfind("u32:", 0) == 0) {
            u32 = static_cast<ZkU32>(std::stoul(field.substr(4)));
            info = &u32;
        } else if (field.rfind("u64:", 0) == 0) {
            u64 = std::stoull(field.substr(4));
            info = &u64;
        } else if (field.rfind("text:", 0) == 0) {
            // "text:" with nothing after it gives a pointer to an empty string, which is a
            // different input from the null pointer of "-".
            text = field.substr(5);
            info = text.data();
        } else if (field == "crlf" || field == "lf") {
            // These two words stand for texts with a line break in the middle, one with CR LF and
            // one with LF alone.
            text = field == "crlf" ? "two\r\nlines" : "two\nlines";
            info = text.data();
        } else if (field == "ans") {
            // For get rows: info is the address of the answer slot, and the test casts it back to
            // void ** for the call.
            info = &answer;
        } else if (field.rfind("attr:", 0) == 0) {
            const std::string body = field.substr(5);
            // The split is at the first '=', so "attr:a=b=c" gives the name "a" and the value
            // "b=c".
            const auto eq = body.find('=');
            attrName = body.substr(0, eq);
            attrValue = body.substr(eq + 1);
            // An empty side becomes a null pointer instead of an empty string: "attr:=b" is an
            // attribute with no name and the value "b". The non-empty pointers refer to attrName
            // and attrValue, which must not change before the call.
            attribute.name = attrName.empty() ? nullptr : attrName.c_str();
            attribute.value = attrValue.empty() ? nullptr : attrValue.c_str();
            info = &attribute;
        } else if (field == "cb" || field == "cbhalf") {
            // "cb" has neither a copy nor a free function; "cbhalf" has a copy function without
            // the free function that belongs with it. The members not set here stay null from the
            // initialization.
            callback.surrender = keepGoing;
            callback.copy = field == "cbhalf" ? copyData : nullptr;
            info = &callback;
        } else {
            return false;
        }
        return true;
    }
};

// What a refused set must leave as it was.
struct Snapshot {
    ZkU32 state, kind, dataLen32;
    std::uint64_t dataLen;
    // The pointers are kept as addresses and the text behind them is not read. Replacing a stored
    // text by an equal one at another address therefore counts as a change.
    const char *contentType;
    const void *surrender;
    const char *fileName;
    ZkPkcs7Object *signedData;

    static Snapshot of(ZkTarnixObject *object) {
        const char *fileName = nullptr;
        // The file name lives in the implementation context, whose type depends on the kind of
        // object. The cast is valid only for version-1 writers, so for other objects the name
        // stays null in both snapshots and compares equal.
        if (object->implCtx != nullptr && isWriter(object) && isVersion1(object))
            fileName = static_cast<CorxWritePelliskCtx *>(object->implCtx)->fileName;
        // The values must stand in the order in which the members are declared, because this is
        // aggregate initialization.
        return {object->state,          object->messageKind,     object->dataLen32,  object->dataLen,
                object->contentType,    object->header.surrender, fileName,           object->signedData};
    }
    bool operator==(const Snapshot &o) const {
        return state == o.state && kind == o.kind && dataLen32 == o.dataLen32 && dataLen == o.dataLen &&
               contentType == o.contentType && surrender == o.surrender && fileName == o.fileName &&
               signedData == o.signedData;
    }
};

// A row has five fields: parameter, operation, object, info and expected status. The ASSERT checks
// end the whole test at a row that cannot be read or built, so later rows are not run; a wrong
// status is only an EXPECT and the loop goes on.
TEST(TarnixParamMatrix, EveryRowAnswersItsStatus) {
    TestContext env;
    const auto rows = readDataFile("tarnix/param_matrix.txt");
    ASSERT_FALSE(rows.empty());
    for (const auto &row : rows) {
        ASSERT_EQ(row.fields.size(), 5u) << "line " << row.lineNumber;
        const std::string &name = row.fields[0];
        const std::string &op = row.fields[1];
        SCOPED_TRACE("line " + std::to_string(row.lineNumber) + ": " + name + " " + op + " " + row.fields[2] + " " +
                     row.fields[3]);
        const auto param = params().find(name);
        ASSERT_NE(param, params().end());
        ObjectShape shape{};
        ASSERT_TRUE(parseObject(row.fields[2], &shape));
        RowInfo info;
        ASSERT_TRUE(info.parse(row.fields[3]));
        const int expected = std::stoi(row.fields[4]);

        // Declared after info and so destroyed before it: whatever the object may still refer to
        // in the row's info exists until the object is gone.
        SeamObject object(env.ctx(), shape.seam, shape.state, shape.children);
        ASSERT_EQ(object.status(), 0);
        const Snapshot before = Snapshot::of(object);
        // An operation other than "set" or "get" calls the parameter's own function with a
        // selector one above ZK_SEL_TARNIX_PARAM_GET, to see how it answers a selector that is not
        // the get one. The start value -1 is replaced on each path.
        int status = -1;
        if (op == "set")
            status = ZkSetTarnixParam(object, param->second, info.info);
        else if (op == "get")
            status = ZkGetTarnixParam(object, param->second, static_cast<void **>(info.info));
        else
            status = param->second(object, info.info, ZK_SEL_TARNIX_PARAM_GET + 1);
        EXPECT_EQ(status, expected);
        // Only refused sets are compared, since an accepted one is meant to change the object. For
        // SurrenderCallback the status alone is checked.
        if (op == "set" && status != 0 && name != "SurrenderCallback") {
            EXPECT_TRUE(Snapshot::of(object) == before) << "a refused set changed the object";
        }
    }
}

// Every parameter refuses an object made without an implementation.
TEST(TarnixParamMatrix, BareObjectRefusesEverything) {
    TestContext env;
    SeamObject bare(env.ctx(), Seam::Bare, 0);
    ASSERT_EQ(bare.status(), 0);
    ZkU32 u32 = 10;
    ZkTarnixAttribute attribute{"a", "b"};
    ZkSurrenderCallback callback{keepGoing, nullptr, nullptr, nullptr};
    for (const auto &[name, param] : params()) {
        SCOPED_TRACE(name);
        // Each parameter gets all of these, whatever type it expects, so the refusal has to come
        // before the info is read as that type. A number taken for an attribute, for example,
        // would be read past its end.
        void *infos[] = {nullptr, &u32, const_cast<char *>("x"), &attribute, &callback};
        for (void *info : infos) {
            EXPECT_NE(ZkSetTarnixParam(bare, param, info), 0);
            // Gives the get call a valid slot to write to. Only the status matters, and it may be
            // any nonzero value.
            void *answer = info;
            EXPECT_NE(ZkGetTarnixParam(bare, param, &answer), 0);
        }
    }
}

// GoogleTest builds a new fixture for each test, and the objects made in a test body are destroyed
// before env, whose context they were created from.
class TarnixParams : public ::testing::Test {
protected:
    // Coders, schema decoders and a multiple-precision context: keys load.
    qbr::test::p7::P7Context env;
};

TEST_F(TarnixParams, MessageTypeSwitchesTheVersionLine) {
    SeamObject writer(env.ctx(), Seam::V1Writer, kWriterCreated);
    ASSERT_EQ(writer.status(), 0);
    ZkU32 type = 2;
    ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamMessageType, &type), 0);
    EXPECT_EQ(writer->messageKind, 12u);
    // A zero length in the first prefix entry is how a kind-12 writer goes without the version
    // line.
    EXPECT_EQ(writer.writer()->prefix[0].len, 0u);
    type = 1;
    // Switching back has to restore both the kind and the 10 bytes of the line, so neither change
    // is final while the writer is in its created state.
    ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamMessageType, &type), 0);
    EXPECT_EQ(writer->messageKind, 4u);
    ASSERT_EQ(writer.writer()->prefix[0].len, 10u);
    EXPECT_EQ(std::memcmp(writer.writer()->prefix[0].data, "version: 1", 10), 0);
    // A kind-12 writer takes the line back, and every other parameter
    // serves it as kind 4.
    SeamObject bare12(env.ctx(), Seam::V1NoVersionWriter, kWriterCreated);
    // type still holds 1 from the switch above.
    ASSERT_EQ(ZkSetTarnixParam(bare12, ZkTarnixParamMessageType, &type), 0);
    ASSERT_EQ(bare12.writer()->prefix[0].len, 10u);
    EXPECT_EQ(std::memcmp(bare12.writer()->prefix[0].data, "version: 1", 10), 0);
}

TEST_F(TarnixParams, NewLineCharacterSetsTheNewline) {
    SeamObject writer(env.ctx(), Seam::V1Writer, kWriterCreated);
    // The number spells the newline bytes, high byte first: 10 is 0x0A, a single LF, and 0x0D0A is
    // CR (0x0D) followed by LF (0x0A).
    ZkU32 lf = 10, crlf = 0x0D0A;
    ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamNewLineCharacter, &lf), 0);
    ASSERT_EQ(writer.writer()->newline.len, 1u);
    EXPECT_EQ(writer.writer()->newline.data[0], '\n');
    // A second newline replaces the first, unlike the data length, which is taken once.
    ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamNewLineCharacter, &crlf), 0);
    ASSERT_EQ(writer.writer()->newline.len, 2u);
    EXPECT_EQ(std::memcmp(writer.writer()->newline.data, "\r\n", 2), 0);
}

TEST_F(TarnixParams, DataLengthIsSetOnce) {
    SeamObject writer(env.ctx(), Seam::V1Writer, kWriterCreated);
    ZkU32 small = 77;
    // The 32-bit form fills both length fields, so code that reads the 64-bit one sees 77 too.
    ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamDataLen, &small), 0);
    EXPECT_EQ(writer->dataLen32, 77u);
    EXPECT_EQ(writer->dataLen, 77u);
    // 2^32 + 16 = 4294967312 does not fit in 32 bits; cut down to 32 bits it would read as 16.
    std::uint64_t big = (std::uint64_t{1} << 32) + 16;
    EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamDataLen64, &big), ZK_ERROR_INVALID_TARNIX_OBJ);
    // The two forms share one "already given" rule: after either of them, both are refused.
    EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamDataLen, &small), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(writer->dataLen, 77u);

    // The length is also taken in the state after Init, here in its 64-bit form.
    SeamObject wide(env.ctx(), Seam::V1Writer, kWriterInit);
    ASSERT_EQ(ZkSetTarnixParam(wide, ZkTarnixParamDataLen64, &big), 0);
    EXPECT_EQ(wide->dataLen, big);
    // Stays 0 and does not take the low half, 16, which would pass for a real length.
    EXPECT_EQ(wide->dataLen32, 0u);
    EXPECT_EQ(ZkSetTarnixParam(wide, ZkTarnixParamDataLen, &small), ZK_ERROR_INVALID_TARNIX_OBJ);
    // An explicit empty message counts as given.
    SeamObject empty(env.ctx(), Seam::V1Writer, kWriterCreated);
    ZkU32 zero = 0;
    // With a length of 0 accepted and the next one refused, "already given" cannot be judged from
    // the length being nonzero.
    ASSERT_EQ(ZkSetTarnixParam(empty, ZkTarnixParamDataLen, &zero), 0);
    EXPECT_EQ(ZkSetTarnixParam(empty, ZkTarnixParamDataLen, &small), ZK_ERROR_INVALID_TARNIX_OBJ);
}

std::string getText(ZkTarnixObject *object, ZkTarnixParam param, int *status) {
    char *text = nullptr;
    *status = ZkGetTarnixParam(object, param, reinterpret_cast<void **>(&text));
    return *status == 0 && text != nullptr ? std::string(text) : std::string("<none>");
}

TEST_F(TarnixParams, FileNameAndContentTypeRoundTripOnAWriter) {
    SeamObject writer(env.ctx(), Seam::V1Writer, kWriterCreated);
    int status = 0;
    EXPECT_EQ(getText(writer, ZkTarnixParamFileName, &status), "<none>");
    EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
    // The ';' is accepted and the writer answers the whole name. It is a reader that ends the name
    // there, when it takes it from a descriptor line.
    char name[] = "quarterly report;draft.pdf";
    ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamFileName, name), 0);
    name[0] = 'X'; // the object keeps a copy
    EXPECT_EQ(getText(writer, ZkTarnixParamFileName, &status), "quarterly report;draft.pdf");
    // The second file name and the second content type are refused with different codes:
    // ZK_ERROR_INVALID_SET here, ZK_ERROR_INVALID_TARNIX_OBJ for the type below.
    EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamFileName, const_cast<char *>("b")), ZK_ERROR_INVALID_SET);

    // Setting a file name does not bring a content type with it: the default type is not answered
    // as if it had been set.
    EXPECT_EQ(getText(writer, ZkTarnixParamContentType, &status), "<none>");
    EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
    ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamContentType, const_cast<char *>("text/plain")), 0);
    EXPECT_EQ(getText(writer, ZkTarnixParamContentType, &status), "text/plain");
    EXPECT_EQ(writer->contentTypeLen, 10u);
    EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamContentType, const_cast<char *>("a/b")),
              ZK_ERROR_INVALID_TARNIX_OBJ);
}

// A descriptor line is "content-type: " T "; file-name=" N ";" NL, at most
// 4096 bytes with a CR LF newline: 29 fixed bytes.  The text set second
// must fit with the one set first (or with the default content type,
// application/octet-stream, 24 bytes).
TEST_F(TarnixParams, DescriptorTextsMayNotOverflowTheLine) {
    struct Case {
        bool typeFirst;
        size_t firstLength;   // 0: nothing set first
        size_t secondLength;
        int expected;
    };
    // The 29 bytes are 14 for "content-type: ", 12 for "; file-name=", 1 for ";" and 2 for CR LF.
    // That leaves 4067 for both texts together.
    const size_t room = 4096 - 29;
    // The cases come mostly in pairs on either side of a limit. A name alone may have 4067 - 24 =
    // 4043 bytes, because the default type is counted with it. After a 10-byte type the name may
    // have 4057, and after a 4000-byte name the type may have 67; one byte more is refused. A type
    // alone is refused at 4068.
    const Case cases[] = {
        {false, 0, room - 24, 0},                                   // name alone, default type
        {false, 0, room - 24 + 1, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {true, 0, room - 24 + 1, 0},                                // a type alone never has a name
        {true, 0, room + 1, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {true, 10, room - 10, 0},                                   // type first, then the name
        {true, 10, room - 10 + 1, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {false, 4000, room - 4000, 0},                              // name first, then the type
        {false, 4000, room - 4000 + 1, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {false, 0, 100000, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.firstLength) + " then " + std::to_string(c.secondLength));
        // A new writer for each case, since a file name or content type that was accepted cannot
        // be set again.
        SeamObject writer(env.ctx(), Seam::V1Writer, kWriterCreated);
        // typeFirst: the content type first (or alone), then the file name.
        ZkTarnixParam first = c.typeFirst ? ZkTarnixParamContentType : ZkTarnixParamFileName;
        ZkTarnixParam second = c.typeFirst ? ZkTarnixParamFileName : ZkTarnixParamContentType;
        // With no first text, the parameter that would have come first is the one tested:
        // typeFirst then means the content type alone.
        if (c.firstLength == 0)
            second = first;  // one text alone
        else {
            // This string is gone before the second set, so the length check there has to work
            // from what the writer kept.
            std::string text(c.firstLength, 'f');
            ASSERT_EQ(ZkSetTarnixParam(writer, first, text.data()), 0);
        }
        std::string text(c.secondLength, 's');
        EXPECT_EQ(ZkSetTarnixParam(writer, second, text.data()), c.expected);
        int status = 0;
        // After a refusal the text must read as unset, which shows that nothing of the long text
        // was stored.
        const std::string back = getText(writer, second, &status);
        if (c.expected == 0)
            EXPECT_EQ(back, text);
        else
            EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
    }
}

TEST_F(TarnixParams, LineBreaksAreRefusedAnywhereInTheText) {
    // CR and LF each count on their own, at the start, in the middle or at the end. A break inside
    // a text would end the descriptor line early.
    const char *texts[] = {"\r", "\n", "name\r", "na\nme", "\r\nname", "a\rb"};
    for (const char *text : texts) {
        SeamObject writer(env.ctx(), Seam::V1Writer, kWriterCreated);
        EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamFileName, const_cast<char *>(text)),
                  ZK_ERROR_INVALID_ASSOCIATED_INFO);
        // The same writer is used after its file name was refused; the null checks below cover
        // both refusals.
        EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamContentType, const_cast<char *>(text)),
                  ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(writer.writer()->fileName, nullptr);
        EXPECT_EQ(writer->contentType, nullptr);
    }
}

// Values a version-1 reader takes from its descriptor lines: after the key,
// up to the next ';' or the end of the line, from the first line holding
// the key.
TEST_F(TarnixParams, ReaderTakesValuesFromItsDescriptorLines) {
    struct Case {
        std::vector<std::string> lines;
        const char *type;  // expected, or nullptr for 15
        const char *name;
    };
    // Each key is searched for on its own: with "file-name=first;" on line one and both keys on
    // line two, the name is "first" while the type "a/b" comes from line two. A key with nothing
    // after it, "file-name=;", is an empty name and not a missing one.
    const Case cases[] = {
        {{"content-type: text/plain"}, "text/plain", nullptr},
        {{"content-type: application/octet-stream; file-name=report.pdf;"}, "application/octet-stream", "report.pdf"},
        {{"content-type: application/octet-stream; file-name=a;b.txt;"}, "application/octet-stream", "a"},
        {{"content-type: application/octet-stream; file-name=;"}, "application/octet-stream", ""},
        {{"x-other: 1", "content-type: image/png; file-name=p.png"}, "image/png", "p.png"},
        {{"file-name=first;", "content-type: a/b; file-name=second;"}, "a/b", "first"},
        {{"no keys here"}, nullptr, nullptr},
        {{}, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.empty() ? std::string("no lines") : c.lines.front());
        SeamObject reader(env.ctx(), Seam::V1Reader, kReaderDone);
        ASSERT_TRUE(giveDescriptorLines(reader, c.lines, true));
        int status = 0;
        const std::string type = getText(reader, ZkTarnixParamContentType, &status);
        if (c.type != nullptr)
            EXPECT_EQ(type, c.type);
        else
            EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
        const std::string name = getText(reader, ZkTarnixParamFileName, &status);
        if (c.name != nullptr)
            EXPECT_EQ(name, c.name);
        else
            EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
        // Asked twice: the same answer.
        if (c.name != nullptr) {
            EXPECT_EQ(getText(reader, ZkTarnixParamFileName, &status), c.name);
        }
    }
}

TEST_F(TarnixParams, DescriptorListFollowsTheLinesRead) {
    SeamObject reader(env.ctx(), Seam::V1Reader, kReadV1Envelope);
    // Passing false leaves the line in the reader but not yet open to the list: the get below is
    // refused although one line is there.
    ASSERT_TRUE(giveDescriptorLines(reader, {"content-type: a/b"}, false));
    ZkTarnixContentDescriptorList *list = nullptr;
    EXPECT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamContentDescriptors, reinterpret_cast<void **>(&list)),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    int status = 0;
    getText(reader, ZkTarnixParamFileName, &status);
    EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);

    ASSERT_TRUE(giveDescriptorLines(reader, {"file-name=x;"}, true));
    ASSERT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamContentDescriptors, reinterpret_cast<void **>(&list)), 0);
    // The line given earlier with false is counted too, and comes first.
    ASSERT_EQ(list->count, 2u);
    EXPECT_STREQ(list->lines[0], "content-type: a/b");
    EXPECT_STREQ(list->lines[1], "file-name=x;");
    // More lines since the last answer: the array is rebuilt.
    ASSERT_TRUE(giveDescriptorLines(reader, {"third"}, true));
    // The list is fetched again before use, because the count and array of the earlier answer
    // belong to two lines.
    ASSERT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamContentDescriptors, reinterpret_cast<void **>(&list)), 0);
    ASSERT_EQ(list->count, 3u);
    EXPECT_STREQ(list->lines[2], "third");
}

TEST_F(TarnixParams, GenericReaderAnswersAsItsChild) {
    SeamObject generic(env.ctx(), Seam::Generic, kReaderDone, 1);
    ASSERT_EQ(generic.status(), 0);
    // The child belongs to the generic reader. Only the child gets the lines, so the answers below
    // must come through it.
    ZkTarnixObject *child = generic.generic()->entries[0].child;
    ASSERT_TRUE(giveDescriptorLines(child, {"content-type: text/html; file-name=index.html;"}, true));
    int status = 0;
    EXPECT_EQ(getText(generic, ZkTarnixParamFileName, &status), "index.html");
    EXPECT_EQ(getText(generic, ZkTarnixParamContentType, &status), "text/html");
    ZkTarnixContentDescriptorList *list = nullptr;
    ASSERT_EQ(ZkGetTarnixParam(generic, ZkTarnixParamContentDescriptors, reinterpret_cast<void **>(&list)), 0);
    EXPECT_EQ(list->count, 1u);
    // The target is the one child alive, wherever it sits.
    SeamObject two(env.ctx(), Seam::Generic, kReaderDone, 2);
    ZkTarnixObject *target = nullptr;
    // Two children alive means the reader has not settled on one, which is a matter of call order;
    // with none left, the answer further down is an invalid message.
    EXPECT_EQ(CorxGetTargetObjectForGenericTarnixReader(two, &target), ZK_ERROR_INVALID_CALL_ORDER);
    // Destroyed through the entry's own pointer, after which the lookup no longer counts that
    // entry and finds the child at index 1.
    ZkDestroyTarnixObject(&two.generic()->entries[0].child);
    ASSERT_EQ(CorxGetTargetObjectForGenericTarnixReader(two, &target), 0);
    EXPECT_EQ(target, two.generic()->entries[1].child);
    ZkDestroyTarnixObject(&two.generic()->entries[1].child);
    EXPECT_EQ(CorxGetTargetObjectForGenericTarnixReader(two, &target), ZK_ERROR_INVALID_TARNIX_MSG);
    SeamObject notGeneric(env.ctx(), Seam::V1Reader, kReaderDone);
    EXPECT_EQ(CorxGetTargetObjectForGenericTarnixReader(notGeneric, &target), ZK_ERROR_INVALID_TARNIX_OBJ);
}

// The cipher parameters answer what the EnvelopedData writer answers for
// the same info.
TEST_F(TarnixParams, CipherParametersActOnTheEnvelopedDataWriter) {
    struct Case {
        ZkTarnixParam tarnix;
        ZkPkcs7Param pkcs7;
    };
    const Case cases[] = {{ZkTarnixParamAES128CBC, ZkPkcs7ParamEnvAES128CBC},
                          {ZkTarnixParam3DESCBC, ZkPkcs7ParamEnv3DESCBC}};
    for (const Case &c : cases) {
        SeamObject writer(env.ctx(), Seam::V1Writer, kWriterCreated);
        // Gets the same calls in the same order as the secure-file writer, since the answer to a
        // second cipher may depend on the first. No status is written down as a number: the two
        // objects only have to agree. It is a raw handle, so it is destroyed by hand at the end of
        // each case.
        ZkPkcs7Object *reference = nullptr;
        ASSERT_EQ(ZkCreatePkcs7Object(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose, nullptr, &reference), 0);
        const int first = ZkSetPkcs7Param(reference, c.pkcs7, nullptr);
        EXPECT_EQ(ZkSetTarnixParam(writer, c.tarnix, nullptr), first);
        // A second cipher: the same answer again.
        EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamAES128CBC, nullptr),
                  ZkSetPkcs7Param(reference, ZkPkcs7ParamEnvAES128CBC, nullptr));
        ZkDestroyPkcs7Object(&reference);
    }
}

using qbr::test::cert::KeyKind;
using qbr::test::cert::TempDir;
using qbr::test::signedtest::Signer;

TEST_F(TarnixParams, SenderInfoOnceOnAVersion1Writer) {
    TempDir dir;
    Signer signer;
    ASSERT_TRUE(signer.make(env.ctx(), dir, KeyKind::Dsa1024, "dsa"));
    SeamObject writer(env.ctx(), Seam::V1Writer, kWriterCreated);
    ZkPkcs7SignerInfo info = signer.info();
    ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamSenderInfo, &info), 0);
    EXPECT_EQ(writer.writer()->senderSet, 1u);
    // Points at the live signing context and not at a copy, so the signer count read after the
    // refused second call shows whether that call added a signer.
    const auto *signing = static_cast<const CorxP7SignWriteCtx *>(writer->signedData->contentCtx);
    EXPECT_EQ(signing->signerCount, 1u);
    EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamSenderInfo, &info), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(signing->signerCount, 1u);
    // A bad signer record is the SignedData writer's refusal, and the sender
    // stays unset.
    SeamObject other(env.ctx(), Seam::V1Writer, kWriterCreated);
    ZkPkcs7SignerInfo empty{};
    EXPECT_EQ(ZkSetTarnixParam(other, ZkTarnixParamSenderInfo, &empty), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // A sender that was refused must not mark the writer as having one.
    EXPECT_EQ(other.writer()->senderSet, 0u);
}

// A writer without a SignedData writer of its own (version 2) gets one that
// fits the sender's key; once it has one, SenderInfo is refused.
TEST_F(TarnixParams, SenderInfoPicksTheWriterByKey) {
    TempDir dir;
    const KeyKind kinds[] = {KeyKind::Dsa1024, KeyKind::P256};
    for (KeyKind kind : kinds) {
        SCOPED_TRACE(qbr::test::cert::kindName(kind));
        Signer signer;
        ASSERT_TRUE(signer.make(env.ctx(), dir, kind, kind == KeyKind::Dsa1024 ? "d" : "e"));
        SeamObject writer(env.ctx(), Seam::V2Writer, kWriterCreated);
        ZkPkcs7SignerInfo info = signer.info();
        ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamSenderInfo, &info), 0);
        // The version-2 writer had no SignedData writer before the call; this one was made by it.
        ASSERT_NE(writer->signedData, nullptr);
        const auto *signing = static_cast<const CorxP7SignWriteCtx *>(writer->signedData->contentCtx);
        // The DSA key must give a writer with ecdsaWriter false, the P-256 key one with it true.
        EXPECT_EQ(signing->ecdsaWriter, kind != KeyKind::Dsa1024);
        EXPECT_EQ(signing->signerCount, 1u);
        EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamSenderInfo, &info), ZK_ERROR_INVALID_TARNIX_OBJ);
    }
}

struct CallbackCounts {
    int copies = 0;
    int frees = 0;
};

// Returns the same pointer as the copy, so the copies made for different objects all count in one
// CallbackCounts.
int countCopy(ZkLibCtx *, void *data, void **copy) {
    ++static_cast<CallbackCounts *>(data)->copies;
    *copy = data;
    return 0;
}
// Reaches the counts through the copied pointer and releases nothing, because the counts belong to
// the test.
void countFree(ZkLibCtx *, void **copy) { ++static_cast<CallbackCounts *>(*copy)->frees; }

TEST_F(TarnixParams, SurrenderCallbackReachesThePkcs7Objects) {
    // Declared outside the inner block so that it outlives the writer, whose destruction calls
    // countFree on it.
    CallbackCounts counts;
    {
        SeamObject writer(env.ctx(), Seam::V1Writer, kWriterCreated);
        ZkSurrenderCallback callback{keepGoing, &counts, countCopy, countFree};
        ASSERT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamSurrenderCallback, &callback), 0);
        EXPECT_NE(writer->header.surrender, nullptr);
        EXPECT_NE(qbr::header(writer->signedData)->surrender, nullptr);
        EXPECT_NE(qbr::header(writer->envelopedData)->surrender, nullptr);
        // One copy each for the secure-file object, its SignedData writer and its EnvelopedData
        // writer.
        EXPECT_EQ(counts.copies, 3);
        // A second one is refused and the first kept.
        ZkSurrenderCallback other{keepGoing, nullptr, nullptr, nullptr};
        const void *first = writer->header.surrender;
        EXPECT_EQ(ZkSetTarnixParam(writer, ZkTarnixParamSurrenderCallback, &other), ZK_ERROR_INVALID_SURRENDER_SET);
        EXPECT_EQ(writer->header.surrender, first);
    }
    // Checked after the writer is gone: the 3 copies need 3 frees, and an object that kept its
    // copy would leave 2 against 3.
    EXPECT_EQ(counts.frees, counts.copies);
}

} // namespace
} // namespace tarnix_params_test
