// Tests of the completion of FPE key-number identities: the table of cases
// in tests/data/identity/keynum_cases.txt over the key-number tables it
// lists, each completed identity checked field by field and against the
// encoding of the application identity of the expected fields; failures
// leave the key-number identity as it was.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "identity_fixture.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/identity/keynum.h"
#include "qbr-core/ibe/policy/dnpolicy.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_status_table.h"
#include "support/bytes.h"
#include "support/data_file.h"

namespace identity_keynum_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::encodeIdentity;
using qbr::test::fromHex;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::readDataFile;
using qbr::test::sameTime;
using qbr::test::timeOf;
using qbr::test::toHex;
using Bytes = std::vector<unsigned char>;

// Turns a status name from the data file into its number. The map is filled by expanding the
// status table with an entry macro that stringizes the symbol, so a file line spells a status just
// as the table does. "0" is handled before the lookup. An unknown name fails the test and yields
// -1.
int statusNamed(const std::string &name) {
    static const std::map<std::string, int> names = {
#define QBR_STATUS_ENTRY(value, symbol) {#symbol, value},
        ZK_STATUS_TABLE(QBR_STATUS_ENTRY)
#undef QBR_STATUS_ENTRY
    };
    if (name == "0")
        return 0;
    const auto found = names.find(name);
    EXPECT_NE(found, names.end()) << name;
    return found == names.end() ? -1 : found->second;
}

// Texts, labels and records that stay put while the tables point at them.
struct Store {
    // Deques rather than vectors, because push_back on a deque leaves existing elements where they
    // are. A vector would move its strings when it grows, and the c_str() pointers already handed
    // out for short strings would dangle.
    std::deque<std::string> texts;
    std::deque<Bytes> labels;
    std::deque<ZkFPEKeyNumInfo> entries;
    std::deque<CorxKeyNumTable> tables;

    // The file writes "-" for an absent text, which becomes a null pointer here. The returned
    // pointer is good for as long as the Store lives.
    const char *text(const std::string &field) {
        if (field == "-")
            return nullptr;
        texts.push_back(field);
        return texts.back().c_str();
    }
};

// Nine fields from `at`: commonName time district application algorithm
// keySize policy labelHex.
ZkAppIdInfo fieldsOf(Store &store, const std::vector<std::string> &f, std::size_t at) {
    // Reads f[at] through f[at + 7], so callers check the line's size first: an entry passes 3 and
    // needs 11 fields, a case passes 5 and needs 13. Fields given as "-" keep the zero, null or
    // empty value set here. The result only borrows its texts and label bytes from the store.
    ZkAppIdInfo info{};
    info.commonName = store.text(f[at]);
    if (f[at + 1] != "-")
        info.time = timeOf(f[at + 1]);
    info.district = store.text(f[at + 2]);
    info.application = store.text(f[at + 3]);
    info.algorithm = f[at + 4] == "-" ? 0 : static_cast<ZkU32>(std::stoul(f[at + 4]));
    info.keySize = f[at + 5] == "-" ? 0 : static_cast<ZkU32>(std::stoul(f[at + 5]));
    info.policy = store.text(f[at + 6]);
    if (f[at + 7] != "-") {
        store.labels.push_back(fromHex(f[at + 7]));
        info.label = store.labels.back().data();
        info.labelLength = static_cast<ZkU32>(store.labels.back().size());
    }
    return info;
}

// One case line with the expect line that may follow it. The info structs hold pointers into the
// Store of the KeyNumData that read them, so copying a Case is cheap, but a copy must not outlive
// that object.
struct Case {
    int line;
    std::string name;
    int status;
    ZkFPEKeyNumInfo given;
    bool hasExpect = false;
    ZkU32 keyNumber = 0;
    ZkAppIdInfo expected{};
    ZkU32 tableWord = 0;
};

// The tables (a CorxList of CorxKeyNumTable, each with a CorxList of
// entries) and the cases of the data file.
class KeyNumData {
public:
    explicit KeyNumData(ZkLibCtx *ctx) { load(ctx); }
    // The body runs before the members are destroyed, so the lists go while the tables and entries
    // in store_ still exist. The inner lists are reached through store_.tables, which holds the
    // handle of each one.
    ~KeyNumData() {
        for (auto &t : store_.tables)
            CorxDestroyList(&t.keyNumbers);
        CorxDestroyList(&tables_);
    }
    KeyNumData(const KeyNumData &) = delete;
    KeyNumData &operator=(const KeyNumData &) = delete;

    const CorxList *tables() const { return tables_; }
    const std::vector<Case> &cases() const { return cases_; }
    const std::string &policyXml() const { return xml_; }

private:
    // Kept apart from the constructor because the fatal ASSERT macros return from the enclosing
    // function and so need one that returns void. A failed ASSERT stops reading, leaving what was
    // loaded so far and an empty xml_.
    void load(ZkLibCtx *ctx) {
        ASSERT_EQ(CorxCreateList(ctx, &tables_), 0);
        std::string xml = "<clientPolicy version=\"2\"><keyNumberConfig>";
        bool open = false;
        for (const auto &line : readDataFile("identity/keynum_cases.txt")) {
            const auto &f = line.fields;
            // The XML puts an entry into the table opened last, while the list code below looks
            // the table up by name. Entries must therefore follow their own table line in the
            // file, or the two forms would hold different tables.
            if (f[0] == "table" || f[0] == "entry")
                xml += policyElement(f, open);
            if (f[0] == "table") {
                ASSERT_EQ(f.size(), 4u) << line.lineNumber;
                CorxKeyNumTable table{};
                table.name = const_cast<char *>(store_.text(f[1]));
                table.currentNumber = static_cast<std::uint32_t>(std::stoul(f[2]));
                table.maxExpectedNumber = static_cast<std::uint32_t>(std::stoul(f[3]));
                EXPECT_EQ(CorxCreateList(ctx, &table.keyNumbers), 0);
                // The table is stored first and the address of the stored copy goes into the list,
                // since the local variable ends with this block. The copy carries the same
                // keyNumbers handle, so later entry lines can still add to that list.
                store_.tables.push_back(table);
                EXPECT_EQ(CorxAddListElement(tables_, &store_.tables.back(), nullptr), 0);
            } else if (f[0] == "entry") {
                ASSERT_EQ(f.size(), 11u) << line.lineNumber;
                CorxKeyNumTable *table = nullptr;
                // There is no break, so if two tables share a name the later one gets the entry,
                // which is also the one open in the XML.
                for (auto &t : store_.tables)
                    if (f[1] == t.name)
                        table = &t;
                ASSERT_NE(table, nullptr) << line.lineNumber;
                ZkFPEKeyNumInfo entry{};
                entry.fields = fieldsOf(store_, f, 3);
                entry.formatName = table->name;
                entry.keyNumber = static_cast<ZkU32>(std::stoul(f[2]));
                store_.entries.push_back(entry);
                EXPECT_EQ(CorxAddListElement(table->keyNumbers, &store_.entries.back(), nullptr), 0);
            } else if (f[0] == "case") {
                ASSERT_EQ(f.size(), 13u) << line.lineNumber;
                // The trailing braces zero the given key-number info; the expected part keeps its
                // defaults until an expect line fills it in.
                Case c{line.lineNumber, f[1], statusNamed(f[2]), {}};
                c.given.formatName = store_.text(f[3]);
                c.given.keyNumber = static_cast<ZkU32>(std::stoul(f[4]));
                c.given.fields = fieldsOf(store_, f, 5);
                cases_.push_back(c);
            } else if (f[0] == "expect") {
                ASSERT_EQ(f.size(), 11u) << line.lineNumber;
                ASSERT_FALSE(cases_.empty());
                // An expect line belongs to the case read just before it. Its fields start at 2
                // and end at 9, which leaves f[10] for the table word.
                Case &c = cases_.back();
                c.hasExpect = true;
                c.keyNumber = static_cast<ZkU32>(std::stoul(f[1]));
                c.expected = fieldsOf(store_, f, 2);
                c.tableWord = static_cast<ZkU32>(std::stoul(f[10]));
            } else {
                ADD_FAILURE() << "line " << line.lineNumber;
            }
        }
        // Table elements are closed when the next one opens, so the last is still open here,
        // unless the file had no table line at all.
        xml_ = xml + (open ? "</keyNumberTable>" : "") + "</keyNumberConfig></clientPolicy>";
    }

    // A table or entry line as client-policy XML (the label as its text).
    static std::string policyElement(const std::vector<std::string> &f, bool &open) {
        // Leaves the whole attribute out for "-", so an absent field is absent in the XML too.
        // Values are written unescaped, so the data file must keep quotes, ampersands and angle
        // brackets out of them.
        auto attr = [](const char *name, const std::string &value) {
            return value == "-" ? std::string() : " " + std::string(name) + "=\"" + value + "\"";
        };
        if (f[0] == "table") {
            // A second table line first closes the element of the one before. The flag belongs to
            // the caller, because this function keeps no state between lines.
            std::string out = open ? "</keyNumberTable>" : "";
            open = true;
            return out + "<keyNumberTable" + attr("name", f[1]) + attr("currentNumber", f[2]) +
                   attr("maxExpectedNumber", f[3]) + ">";
        }
        // The policy names algorithms where the data file numbers them. Entry lines may use just
        // these three numbers or "-"; with another number, at() throws and loading ends.
        static const std::map<std::string, std::string> names = {{"21", "AES-CBC"}, {"30", "FFX"}, {"31", "FPE"}};
        // The file holds the label in hex and the policy takes its characters: 6162 is written as
        // label="ab". Labels of entries must therefore be plain text that fits in an XML
        // attribute.
        const Bytes label = f[10] == "-" ? Bytes() : fromHex(f[10]);
        return "<keyNumber" + attr("number", f[2]) + attr("commonName", f[3]) + attr("time", f[4]) +
               attr("district", f[5]) + attr("application", f[6]) +
               attr("algorithm", f[7] == "-" ? "-" : names.at(f[7])) + attr("keySize", f[8]) + attr("policy", f[9]) +
               attr("label", f[10] == "-" ? "-" : std::string(label.begin(), label.end())) + "/>";
    }

    Store store_;
    CorxList *tables_ = nullptr;
    std::vector<Case> cases_;
    std::string xml_; // the same tables as a client policy
};

// Lets null texts be compared by content, as building a std::string from a null pointer is
// undefined. Null shows as "-", the mark the data file uses for it.
std::string textOr(const char *text) { return text != nullptr ? text : "-"; }

// Checks that an identity is still an uncompleted key-number one: its kind and mark are unchanged,
// no encoding has been stored, and the number and format name read back as given. An ASSERT that
// fails here leaves this helper but not the calling test.
void expectStillKeyNumber(ZkIdentityObject *id, const ZkFPEKeyNumInfo &given) {
    ASSERT_NE(id->record, nullptr);
    EXPECT_EQ(id->record->kind, CorxIdentityKind::KeyNumber);
    EXPECT_EQ(id->record->keyNumberMark, 1u);
    EXPECT_EQ(id->encoding.data, nullptr);
    void *out = nullptr;
    ASSERT_EQ(ZkGetIdentityParam(id, ZkIdentityParamFPEKeyNum, &out), 0);
    const auto *info = static_cast<const ZkFPEKeyNumInfo *>(out);
    EXPECT_EQ(info->keyNumber, given.keyNumber);
    EXPECT_EQ(textOr(info->formatName), textOr(given.formatName));
}

// ic_ must be declared before data_, whose initializer uses its library context. Members are
// destroyed in reverse order, so the lists are also released before that context.
class IdentityKeyNumTest : public ::testing::Test {
protected:
    IdentityContext ic_;
    KeyNumData data_{ic_.ctx()};
};

TEST_F(IdentityKeyNumTest, CasesOfTheTable) {
    // Guards against a data file that is empty or cut short, with which the loop would pass
    // without testing much.
    ASSERT_GT(data_.cases().size(), 20u);
    for (const Case &c : data_.cases()) {
        SCOPED_TRACE(c.name + " (line " + std::to_string(c.line) + ")");
        IdentityHandle h;
        ASSERT_EQ(ic_.create(h), 0);
        ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamFPEKeyNum, const_cast<ZkFPEKeyNumInfo *>(&c.given)), 0);
        EXPECT_EQ(CorxCompleteKeyNumFromTables(h.id, data_.tables()), c.status);
        if (c.status != 0) {
            expectStillKeyNumber(h.id, c.given);
            // Nothing was spent: the same tables answer the same again.
            EXPECT_EQ(CorxCompleteKeyNumFromTables(h.id, data_.tables()), c.status);
            continue;
        }
        // A case with status 0 needs an expect line; without one the comparisons below would run
        // against zeroed fields.
        ASSERT_TRUE(c.hasExpect);
        ASSERT_NE(h.id->record, nullptr);
        // Completion clears the mark that expectStillKeyNumber wants to be 1. The number is
        // compared with that of the expect line, not with the one given.
        EXPECT_EQ(h.id->record->keyNumberMark, 0u);
        EXPECT_EQ(h.id->record->keyNumber, c.keyNumber);
        EXPECT_EQ(h.id->record->tableWord, c.tableWord);
        void *out = nullptr;
        ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamAppId, &out), 0);
        const auto *got = static_cast<const ZkAppIdInfo *>(out);
        const ZkAppIdInfo &e = c.expected;
        EXPECT_EQ(textOr(got->commonName), textOr(e.commonName));
        EXPECT_TRUE(sameTime(got->time, e.time));
        EXPECT_EQ(textOr(got->district), textOr(e.district));
        EXPECT_EQ(textOr(got->application), textOr(e.application));
        EXPECT_EQ(got->algorithm, e.algorithm);
        EXPECT_EQ(got->keySize, e.keySize);
        EXPECT_EQ(textOr(got->policy), textOr(e.policy));
        // Labels are bytes with a length, not C strings, so they are compared as hex, which also
        // makes a failure readable.
        EXPECT_EQ(toHex(got->label, got->labelLength), toHex(e.label, e.labelLength));
        EXPECT_EQ(h.id->algorithm, e.algorithm);
        EXPECT_EQ(h.id->keySize, e.keySize);
        // The algorithms for which the identity object must have its symmetric flag set. For
        // example, 31 is listed and expects 1, while 30 is not and expects 0.
        const bool symmetric = e.algorithm == 21 || e.algorithm == 23 || e.algorithm == 25 || e.algorithm == 26 ||
                               e.algorithm == 27 || e.algorithm == 29 || e.algorithm == 31;
        EXPECT_EQ(h.id->symmetric, symmetric ? 1u : 0u);

        // The encoding is that of the application identity of the expected
        // fields, made without any key-number table.
        Bytes der;
        // encodeIdentity passes no policy, so success here shows that the completed identity no
        // longer needs one. Both sides must use the same flags for the bytes to be comparable.
        ASSERT_EQ(encodeIdentity(h.id, 255 | ZK_ID_FLAG_NO_PARAMS, der), 0);
        IdentityHandle reference;
        ASSERT_EQ(ic_.app(reference, e), 0);
        Bytes expectedDer;
        ASSERT_EQ(encodeIdentity(reference.id, 255 | ZK_ID_FLAG_NO_PARAMS, expectedDer), 0);
        EXPECT_EQ(toHex(der), toHex(expectedDer));
        // Completed once: a second completion has nothing to do.
        EXPECT_EQ(CorxCompleteKeyNumFromTables(h.id, data_.tables()), ZK_ERROR_INVALID_ID_OBJ);
    }
}

// The same cases through ZkEncodeIdentity, the tables coming from a
// client policy that holds them.
TEST_F(IdentityKeyNumTest, CasesThroughTheClientPolicy) {
    ZkPolicyCtx *policy = nullptr;
    ASSERT_EQ(ZkCreatePolicyCtx(ic_.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(data_.policyXml().c_str()),
                                &policy),
              0)
        << data_.policyXml();
    for (const Case &c : data_.cases()) {
        SCOPED_TRACE(c.name + " (line " + std::to_string(c.line) + ")");
        IdentityHandle h;
        ASSERT_EQ(ic_.create(h), 0);
        ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamFPEKeyNum, const_cast<ZkFPEKeyNumInfo *>(&c.given)), 0);
        ZkU32 length = 0;
        // A length query with no buffer. The key number has to be resolved before the length is
        // known, so a failing case reports its own status already here.
        const int status =
            ZkEncodeIdentity(h.id, 255 | ZK_ID_FLAG_NO_PARAMS, policy, nullptr, nullptr, nullptr, 0, &length);
        if (c.status != 0) {
            EXPECT_EQ(status, c.status);
            expectStillKeyNumber(h.id, c.given);
            continue;
        }
        // For a case that completes, this status is the good outcome of a length query.
        EXPECT_EQ(status, ZK_ERROR_BUFFER_TOO_SMALL);
        // The vector is not trimmed after the second call, so the comparison below also requires
        // the queried length to be exact.
        Bytes der(length);
        ASSERT_EQ(ZkEncodeIdentity(h.id, 255 | ZK_ID_FLAG_NO_PARAMS, policy, nullptr, nullptr, der.data(), length,
                                   &length),
                  0);
        IdentityHandle reference;
        ASSERT_EQ(ic_.app(reference, c.expected), 0);
        Bytes expectedDer;
        ASSERT_EQ(encodeIdentity(reference.id, 255 | ZK_ID_FLAG_NO_PARAMS, expectedDer), 0);
        EXPECT_EQ(toHex(der), toHex(expectedDer));
        EXPECT_EQ(h.id->record->keyNumber, c.keyNumber);
    }
    ZkDestroyPolicyCtx(&policy);
}

// Asking for the tables: no policy at all, a policy that does not know the
// question, a policy without tables.
TEST_F(IdentityKeyNumTest, PolicyWithoutTables) {
    const ZkFPEKeyNumInfo given{{}, "cards", 1};
    IdentityHandle h;
    ASSERT_EQ(ic_.create(h), 0);
    ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamFPEKeyNum, const_cast<ZkFPEKeyNumInfo *>(&given)), 0);
    ZkU32 length = 0;
    EXPECT_EQ(ZkEncodeIdentity(h.id, 255 | ZK_ID_FLAG_NO_PARAMS, nullptr, nullptr, nullptr, nullptr, 0, &length),
              ZK_ERROR_INVALID_POLICY_CTX);
    // Called directly, the building step gives the same status for a null policy as the encoder
    // does.
    EXPECT_EQ(CorxBuildIdFromKeyNum(h.id, nullptr), ZK_ERROR_INVALID_POLICY_CTX);
    ZkPolicyCtx *empty = nullptr;
    const std::string text = "<clientPolicy version=\"2\"></clientPolicy>";
    ASSERT_EQ(ZkCreatePolicyCtx(ic_.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(text.c_str()), &empty), 0);
    EXPECT_EQ(ZkEncodeIdentity(h.id, 255 | ZK_ID_FLAG_NO_PARAMS, empty, nullptr, nullptr, nullptr, 0, &length),
              ZK_ERROR_NO_KEYNUM_INFO);
    ZkDestroyPolicyCtx(&empty);
    ZkPolicyCtx *nothing = nullptr;
    ASSERT_EQ(ZkCreatePolicyCtx(ic_.ctx(), CorxPolicyDoNothing, nullptr, &nothing), 0);
    EXPECT_EQ(ZkEncodeIdentity(h.id, 255 | ZK_ID_FLAG_NO_PARAMS, nothing, nullptr, nullptr, nullptr, 0, &length),
              ZK_ERROR_POLICY_NOT_SUPPORTED);
    ZkDestroyPolicyCtx(&nothing);
    // One check after all the failed attempts is enough, since a change made by an earlier one
    // would still show.
    expectStillKeyNumber(h.id, given);
}

TEST_F(IdentityKeyNumTest, NoTables) {
    const ZkFPEKeyNumInfo given{{}, "cards", 1};
    IdentityHandle h;
    ASSERT_EQ(ic_.create(h), 0);
    ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamFPEKeyNum, const_cast<ZkFPEKeyNumInfo *>(&given)), 0);
    // A null list and an empty list give the same status, the one an XML policy without key-number
    // tables gives through the encoder.
    EXPECT_EQ(CorxCompleteKeyNumFromTables(h.id, nullptr), ZK_ERROR_NO_KEYNUM_INFO);
    CorxList *empty = nullptr;
    ASSERT_EQ(CorxCreateList(ic_.ctx(), &empty), 0);
    EXPECT_EQ(CorxCompleteKeyNumFromTables(h.id, empty), ZK_ERROR_NO_KEYNUM_INFO);
    CorxDestroyList(&empty);
    expectStillKeyNumber(h.id, given);
    // The same identity completes once tables are there.
    EXPECT_EQ(CorxCompleteKeyNumFromTables(h.id, data_.tables()), 0);
}

// A clone made before completion is a key-number identity of its own; the
// tables may go once the identity is completed.
TEST_F(IdentityKeyNumTest, CloneBeforeCompletionAndTablesGoneAfter) {
    const ZkFPEKeyNumInfo given{{}, "cards", 2};
    IdentityHandle h;
    ASSERT_EQ(ic_.create(h), 0);
    ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamFPEKeyNum, const_cast<ZkFPEKeyNumInfo *>(&given)), 0);
    ZkObject *copy = nullptr;
    ASSERT_EQ(ZkCloneObject(h.id, &copy), 0);
    IdentityHandle clone;
    // The handle takes over the clone, so it is destroyed at scope end even if a later ASSERT
    // returns early.
    clone.id = static_cast<ZkIdentityObject *>(copy);
    expectStillKeyNumber(clone.id, given);
    Bytes first;
    Bytes second;
    {
        // A second set of tables with its own storage, gone at the end of this block. The
        // encodings below therefore cannot depend on texts, labels or lists from it.
        KeyNumData own(ic_.ctx());
        ASSERT_EQ(CorxCompleteKeyNumFromTables(h.id, own.tables()), 0);
        // Completing an already completed identity gives ZK_ERROR_INVALID_ID_OBJ, so status 0 here
        // shows that completing the first identity did not touch the clone.
        ASSERT_EQ(CorxCompleteKeyNumFromTables(clone.id, own.tables()), 0);
    }
    ASSERT_EQ(encodeIdentity(h.id, 255 | ZK_ID_FLAG_NO_PARAMS, first), 0);
    ASSERT_EQ(encodeIdentity(clone.id, 255 | ZK_ID_FLAG_NO_PARAMS, second), 0);
    EXPECT_EQ(first, second);
    // Two empty encodings would also be equal, so the match above needs this check.
    EXPECT_FALSE(first.empty());
    // A clone of the completed identity is the application identity.
    ZkObject *later = nullptr;
    ASSERT_EQ(ZkCloneObject(h.id, &later), 0);
    IdentityHandle third;
    third.id = static_cast<ZkIdentityObject *>(later);
    Bytes again;
    // Encoding without a policy works only if the clone took over the completed fields and not the
    // key number.
    ASSERT_EQ(encodeIdentity(third.id, 255 | ZK_ID_FLAG_NO_PARAMS, again), 0);
    EXPECT_EQ(again, first);
}

} // namespace
} // namespace identity_keynum_test
