// Lumo FPE format names and options (tests/data/lumo_fpe/options.txt): each
// accepted case gives a toolkit object that protects exactly as the object
// built directly with the info the options stand for, under one key, and
// keeps the expected values for the Lumo layer; each refused case answers
// its status, leaves the object pointer and the mask copy alone, and
// leaves its status and text on the Lumo error stack.  The numbers ranges
// (packed and integer formats) are also checked on the protected values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lumo_fpe_format_support.h"
#include "support/data_file.h"

namespace lumo_fpe_options_test {
namespace {

using qbr::test::FPEObject;
using qbr::test::lumofpe::FormatContext;
using qbr::test::lumofpe::SplitOptions;
using qbr::test::lumofpe::spaced;

// One table line: three positional fields, then key=value fields held in keys. A key the line
// lacks reads as empty text through at(), but makes u32() throw.
struct Row {
    int line = 0;
    std::string kind, format, options;
    std::map<std::string, std::string> keys;
    bool has(const std::string &k) const { return keys.count(k) != 0; }
    // Tests has() first because map::at throws on a missing key. Callers can therefore read every
    // text key up front, whichever ones the row uses.
    std::string at(const std::string &k) const { return has(k) ? keys.at(k) : std::string(); }
    // std::stoul throws on empty text, so a row must carry each numeric key that its branch in
    // direct() reads, even when the value is 0.
    ZkU32 u32(const std::string &k) const { return static_cast<ZkU32>(std::stoul(at(k))); }
    // Splits the "in" value at each '|': "12|7" gives "12" and "7". A missing or empty value gives
    // no inputs at all, which the table test reports as a failure.
    std::vector<std::string> inputs() const {
        std::vector<std::string> out;
        std::string all = at("in");
        // start may equal the size, so text after a final '|' still counts: "12|" gives "12" and
        // then an empty input.
        for (std::size_t start = 0; !all.empty() && start <= all.size();) {
            const std::size_t bar = all.find('|', start);
            out.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        return out;
    }
};

// Parses the whole table before any case runs. A line with fewer than three fields throws from
// at().
std::vector<Row> rows() {
    std::vector<Row> out;
    for (const auto &line : qbr::test::readDataFile("lumo_fpe/options.txt")) {
        Row r;
        r.line = line.lineNumber;
        r.kind = line.fields.at(0);
        r.format = line.fields.at(1);
        r.options = line.fields.at(2);
        for (std::size_t i = 3; i < line.fields.size(); ++i) {
            // Splits at the first '=' only, so a value may itself contain '='. If a key is
            // repeated on a line, the last one wins.
            const std::size_t eq = line.fields[i].find('=');
            r.keys[line.fields[i].substr(0, eq)] = line.fields[i].substr(eq + 1);
        }
        out.push_back(r);
    }
    // Guards against an emptied or cut-off table, with which the loop over the rows would pass
    // without testing much. It does not stop the rows from being returned.
    EXPECT_GT(out.size(), 50u);
    return out;
}

// Decimal texts compared as numbers (optional leading '-', no leading zeros).
int compareDecimal(const std::string &a, const std::string &b) {
    // Different signs settle the order without looking at the digits: "-5" against "3" gives -1.
    const bool na = !a.empty() && a[0] == '-', nb = !b.empty() && b[0] == '-';
    if (na != nb)
        return na ? -1 : 1;
    const std::string ma = a.substr(na ? 1 : 0), mb = b.substr(nb ? 1 : 0);
    // Without leading zeros the longer digit string is the larger number, and equal lengths
    // compare correctly as text. "65536" against "9" gives 1, where a plain text comparison would
    // say less. Working on text also copes with values beyond 64 bits.
    int magnitude = ma.size() != mb.size() ? (ma.size() < mb.size() ? -1 : 1) : ma.compare(mb);
    // string::compare promises only the sign of its result, so it is reduced to -1, 0 or 1.
    magnitude = magnitude < 0 ? -1 : magnitude > 0 ? 1 : 0;
    // Between two negatives the larger magnitude is the smaller number: "-20" against "-3" has
    // magnitude 1 and returns -1.
    return na ? -magnitude : magnitude;
}

// The toolkit object a row names, built directly.
FPEObject direct(FormatContext &fc, const Row &r) {
    // Picks the toolkit implementation by the row's "impl" key and fills its info struct from the
    // other keys, without going through the option parser under test. An impl that matches no
    // branch leaves status at -1 and fails the check at the end.
    const std::string impl = r.at("impl");
    ZkFPEObject *object = nullptr;
    int status = -1;
    // Named copies, because the info structs below hold c_str() pointers into them. A pointer
    // taken from the temporary that at() returns would dangle before the create call.
    const std::string min = r.at("min"), max = r.at("max"), pattern = r.at("pattern"), alphabet = r.at("alphabet"),
                      in = r.at("inalpha"), out = r.at("outalpha"), name = r.at("name");
    if (impl == "letters") {
        status = ZkCreateFPEObject(fc.zk(), ZkFPEImplLettersNumbers, nullptr, &object);
    } else if (impl == "pattern") {
        ZkFPESpecifiedFormatInfo info{pattern.c_str()};
        status = ZkCreateFPEObject(fc.zk(), ZkFPEImplSpecifiedFormat, &info, &object);
    } else if (impl == "numbers") {
        ZkFPENumbersInfo info{min.c_str(), max.c_str(), nullptr};
        status = ZkCreateFPEObject(fc.zk(), ZkFPEImplNumbers, &info, &object);
    } else if (impl == "cc") {
        ZkFPECreditCardsInfo info{r.u32("lead"), r.u32("trail"), r.u32("flags")};
        status = ZkCreateFPEObject(fc.zk(), ZkFPEImplCreditCardsEx, &info, &object);
    } else if (impl == "ssn") {
        ZkFPESocialSecurityNumbersInfo info{r.u32("flags")};
        status = ZkCreateFPEObject(fc.zk(), ZkFPEImplSocialSecurityNumbers, &info, &object);
    } else if (impl == "date") {
        ZkFPEDateInfo info{r.u32("start"), r.u32("end")};
        status = ZkCreateFPEObject(fc.zk(), ZkFPEImplDate, &info, &object);
    } else if (impl == "chars") {
        ZkFPESpecifiedCharactersInfo info{alphabet.c_str(), nullptr, r.u32("mode"), r.u32("minlen"), r.u32("maxlen"),
                                          nullptr};
        status = ZkCreateFPEObject(fc.zk(), ZkFPEImplSpecifiedCharacters, &info, &object);
    } else if (impl == "io") {
        ZkFPESpecifiedInputOutputInfo info{in.c_str(), nullptr, out.c_str(), r.u32("mode"), r.u32("minlen"),
                                           r.u32("maxlen"), nullptr};
        status = ZkCreateFPEObject(fc.zk(), ZkFPEImplSpecifiedInputOutput, &info, &object);
    } else if (impl == "custom") {
        ZkFPECustomFormatInfo info{0, name.c_str(), nullptr};
        status = ZkCreateFPEObject(fc.zk(), ZkFPEImplCustomFormat, &info, &object);
    }
    // A non-fatal check, since ASSERT macros cannot be used in a function that returns a value.
    // After a failure the caller stops at its own null check on the reference.
    EXPECT_EQ(status, 0) << "direct " << impl;
    return FPEObject(object);
}

// Also true for rows whose effective format is 6, so an object built by another route, such as a
// custom format, still goes through the date calls when it behaves as a date.
bool isDateRow(const Row &r) { return r.at("impl") == "date" || r.at("effective") == "6"; }

// Protects one value on an initialised object; "" and the status on failure.
std::string protect(FormatContext &fc, ZkFPEObject *object, const Row &r, const std::string &value, int *status) {
    // Dates are protected as records, not as text: the value is parsed, encrypted and turned back
    // into text, so both objects' results can be compared as strings.
    if (isDateRow(r)) {
        ZkFPEDateRecord clear{}, protectedDate{};
        *status = QxintStringToDateInfo(fc.ctx(), value.c_str(), &clear);
        // Encrypts only after a successful parse; otherwise the parse status would be overwritten
        // and a half-filled record used.
        if (*status == 0)
            *status = ZkFPEncryptDate(object, nullptr, nullptr, 0, &clear, &protectedDate);
        if (*status != 0)
            return std::string();
        char text[128];
        ZkU32 length = 0, overflow = 0;
        EXPECT_EQ(QxintDateInfoToString(fc.ctx(), text, sizeof text, &length, &overflow, protectedDate), 0);
        return std::string(text, length);
    }
    // The result can be longer than the input: in an unsigned 8-byte range the one-digit "5" may
    // become a 20-digit number. The 64 spare bytes leave room for that.
    std::vector<unsigned char> out(value.size() + 64);
    ZkU32 length = 0;
    *status = ZkFPEncrypt(object, nullptr, nullptr, 0, reinterpret_cast<const unsigned char *>(value.data()),
                          static_cast<ZkU32>(value.size()), out.data(), static_cast<ZkU32>(out.size()), &length);
    // length is used only on success; a failed call yields the empty string whatever is in the
    // buffer.
    return *status == 0 ? std::string(out.begin(), out.begin() + length) : std::string();
}

// GoogleTest builds a new fixture for each test, so tests do not share a context. Within one test
// all cases use the same context, key and error stack, hence the clearing between cases.
class LumoFpeOptions : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a context that
    // failed to start.
    void SetUp() override { ASSERT_EQ(fc_.status(), 0); }
    FormatContext fc_;
};

// Takes each row through name lookup, option splitting and object creation, then branches on its
// kind: "none" makes no object, "err" must be refused, and anything else must be accepted and
// match the object from direct(). A failed ASSERT ends the whole test, leaving later rows
// unchecked.
TEST_F(LumoFpeOptions, EachCaseOfTheTable) {
    int accepted = 0, refused = 0;
    for (const Row &r : rows()) {
        SCOPED_TRACE("options.txt line " + std::to_string(r.line) + ": " + r.format + " " + r.options);
        // Leaves only this row's messages on the stack, so the text searches below cannot match an
        // entry from an earlier row.
        qj_clearErrorStack(fc_.ctx());
        // A recognisable start value: if the lookup reported success without writing a format, the
        // "none" rows would not see 0.
        ZkU32 format = 0xDEAD;
        ASSERT_EQ(QxintGetFormatIntFromString(fc_.ctx(), r.format.c_str(), &format), 0);
        SplitOptions split(fc_.ctx(), r.options);
        ASSERT_EQ(split.status(), 0);
        QxFPEFormatExtras extras{};
        // Being neither null nor a real object, it shows up a refusal that sets the pointer to
        // null as well as one that stores an object. It is only compared, never dereferenced.
        ZkFPEObject *const sentinel = reinterpret_cast<ZkFPEObject *>(&extras); // any address never handed out
        ZkFPEObject *object = sentinel;
        const int status =
            QxintCreateFPEObject(fc_.ctx(), nullptr, format, split.count(), split.parts(), &object, &extras);

        // With format 0 creation succeeds but produces nothing: the pointer stays as it was and
        // the call adds no entry to the error stack.
        if (r.kind == "none") {
            EXPECT_EQ(format, 0u);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(object, sentinel);
            EXPECT_EQ(fc_.takeErrors().find("QxintCreateFPEObject"), std::string::npos);
            continue;
        }
        if (r.kind == "err") {
            ++refused;
            EXPECT_EQ(status, std::stoi(r.at("status")));
            EXPECT_EQ(object, sentinel);
            EXPECT_EQ(extras.maskIdentity, nullptr);
            const std::string errors = fc_.takeErrors();
            // The trailing space makes the number match in full: an expected 61 is not satisfied
            // by "Status: 618 ".
            EXPECT_NE(errors.find("Status: " + r.at("status") + " "), std::string::npos) << errors;
            EXPECT_NE(errors.find("In: QxintCreateFPEObject "), std::string::npos) << errors;
            // The text is checked only for rows that give one. The newline at the end means the
            // description must stop there, not merely begin with the expected words.
            if (r.has("msg")) {
                EXPECT_NE(errors.find("Description: " + spaced(r.at("msg")) + "\n"), std::string::npos) << errors;
            }
            continue;
        }

        ++accepted;
        // These three checks must come before the wrapper below, which must not be handed the
        // sentinel or a null pointer.
        ASSERT_EQ(status, 0) << fc_.takeErrors();
        ASSERT_NE(object, sentinel);
        ASSERT_NE(object, nullptr);
        FPEObject lumo(object);
        // From here each extra is compared with the row's key or, where the row has none, with its
        // "not given" value: 0 for fff and bytes, -1 for digits and sign, QX_FPE_CUSTOM_TYPE_NONE
        // for ctype.
        EXPECT_EQ(extras.ssnFirstFiveOnly, r.has("fff") ? r.u32("fff") : 0u);
        // "(none)" stands for a null pointer, which must not be passed to std::string. It also
        // keeps an absent mask distinct from an empty one.
        EXPECT_EQ(extras.maskIdentity == nullptr ? std::string("(none)") : std::string(extras.maskIdentity),
                  r.has("mask") ? r.at("mask") : std::string("(none)"));
        // The mask is a copy that the caller must release. This comes after the comparison, the
        // last use of it.
        qj_Free(fc_.ctx(), extras.maskIdentity);
        EXPECT_EQ(extras.digits, r.has("digits") ? std::stoi(r.at("digits")) : -1);
        EXPECT_EQ(extras.sign, r.has("sign") ? std::stoi(r.at("sign")) : -1);
        EXPECT_EQ(extras.bytes, r.has("bytes") ? std::stoi(r.at("bytes")) : 0);
        EXPECT_EQ(extras.customType, r.has("ctype") ? r.u32("ctype") : QX_FPE_CUSTOM_TYPE_NONE);
        // A format normally maps to itself; only rows with an "effective" key, such as custom
        // ones, expect another number.
        EXPECT_EQ(QxintCheckFormatInt(format, extras.customType), r.has("effective") ? r.u32("effective") : format);

        FPEObject reference = direct(fc_, r);
        ASSERT_NE(reference, nullptr);
        // Both objects get the same algorithm, key and remaining arguments, so a difference in
        // their output can only come from how they were built.
        ASSERT_EQ(ZkFPEncryptInitKey(lumo.get(), ZK_FPE_ALG_FFX, fc_.key(), 0, nullptr, nullptr, nullptr, 0), 0)
            << fc_.takeErrors();
        ASSERT_EQ(ZkFPEncryptInitKey(reference.get(), ZK_FPE_ALG_FFX, fc_.key(), 0, nullptr, nullptr, nullptr, 0), 0);
        const auto inputs = r.inputs();
        // Without inputs the loop below would check nothing and the row would pass unnoticed.
        EXPECT_FALSE(inputs.empty());
        for (const std::string &value : inputs) {
            int lumoStatus = 0, referenceStatus = 0;
            const std::string a = protect(fc_, lumo.get(), r, value, &lumoStatus);
            const std::string b = protect(fc_, reference.get(), r, value, &referenceStatus);
            EXPECT_EQ(lumoStatus, 0) << value;
            EXPECT_EQ(referenceStatus, 0) << value;
            EXPECT_EQ(a, b) << value;
            // Two failed calls both return empty text and would compare equal, so matching output
            // counts only if there is some.
            EXPECT_NE(a, std::string()) << value;
            // Agreement with the reference does not prove the range, since both could be wrong
            // alike. The bounds are inclusive, and compareDecimal handles those too large for a
            // 64-bit integer.
            if (r.at("impl") == "numbers" && lumoStatus == 0) {
                EXPECT_GE(compareDecimal(a, r.at("min")), 0) << a;
                EXPECT_LE(compareDecimal(a, r.at("max")), 0) << a;
            }
        }
    }
    // Ensures that both kinds of row are well represented, at least 21 of each. The "none" rows
    // count towards neither.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(refused, 20);
}

// A value just outside an integer format's type is refused by the object.
TEST_F(LumoFpeOptions, IntegerObjectsRefuseValuesOutsideTheirType) {
    // Each pair lies one step outside the type's range. Two unsigned bytes hold 0 to 65535, giving
    // -1 and 65536; without a sign option the type is signed, -32768 to 32767, giving -32769 and
    // 32768. They are kept as text because the 8-byte ones do not fit a 64-bit integer.
    const struct {
        const char *options;
        const char *below;
        const char *above;
    } cases[] = {{"bytes=2:sign=0", "-1", "65536"},
                 {"bytes=2", "-32769", "32768"},
                 {"bytes=4:sign=0", "-1", "4294967296"},
                 {"bytes=4", "-2147483649", "2147483648"},
                 {"bytes=8:sign=0", "-1", "18446744073709551616"},
                 {"bytes=8", "-9223372036854775809", "9223372036854775808"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        SplitOptions split(fc_.ctx(), c.options);
        QxFPEFormatExtras extras{};
        ZkFPEObject *object = nullptr;
        ASSERT_EQ(QxintCreateFPEObject(fc_.ctx(), nullptr, QX_FPE_FORMAT_INTEGER, split.count(), split.parts(),
                                       &object, &extras),
                  0);
        // Wrapped before the next ASSERT, which can return from the test early.
        FPEObject owner(object);
        ASSERT_EQ(ZkFPEncryptInitKey(object, ZK_FPE_ALG_FFX, fc_.key(), 0, nullptr, nullptr, nullptr, 0), 0);
        for (const char *value : {c.below, c.above}) {
            unsigned char out[64];
            ZkU32 length = 0;
            // Any non-zero status will do; the test does not fix which error the object gives. The
            // length leaves out the terminating zero.
            EXPECT_NE(ZkFPEncrypt(object, nullptr, nullptr, 0, reinterpret_cast<const unsigned char *>(value),
                                  static_cast<ZkU32>(std::strlen(value)), out, sizeof out, &length),
                      0)
                << value;
        }
        qj_clearErrorStack(fc_.ctx());
    }
}

// Covers two lookups: QxintGetFormatIntFromString accepts mixed case and returns a status, while
// QxintGetFormat returns the format itself and matches the name exactly, so a capital letter or a
// trailing space gives the unknown format.
TEST_F(LumoFpeOptions, FormatNamesAndTheirRefusals) {
    ZkU32 format = 77;
    EXPECT_EQ(QxintGetFormatIntFromString(fc_.ctx(), "SpecifiedIO", &format), 0);
    EXPECT_EQ(format, static_cast<ZkU32>(QX_FPE_FORMAT_SPECIFIEDIO));
    EXPECT_EQ(QxintGetFormatIntFromString(fc_.ctx(), "", &format), 0);
    EXPECT_EQ(format, 0u);
    EXPECT_EQ(QxintGetFormat(fc_.ctx(), "Packed"), QX_FPE_FORMAT_UNKNOWN); // expects a lower-cased name
    EXPECT_EQ(QxintGetFormat(fc_.ctx(), "packed"), QX_FPE_FORMAT_PACKED);
    EXPECT_EQ(QxintGetFormat(fc_.ctx(), "packed "), QX_FPE_FORMAT_UNKNOWN);
    // Set again because the calls above overwrote it; 77 surviving shows that the refused call
    // wrote nothing.
    format = 77;
    EXPECT_EQ(QxintGetFormatIntFromString(fc_.ctx(), nullptr, &format), QJ_ERROR_NULL_ARG);
    EXPECT_EQ(format, 77u);
    const std::string errors = fc_.takeErrors();
    EXPECT_NE(errors.find("Description: Failed to determine length of format string.\n"), std::string::npos);
    EXPECT_NE(errors.find("In: QxintGetFormatIntFromString "), std::string::npos);
    // Every policy type to the format it behaves as; others leave the number.
    const ZkU32 byType[] = {3, 1, 2, 7, 6, 4, 5, 11, 4};
    // Types count from 1 and the array from 0: type 5 reads byType[4] and expects 6. Two types may
    // share a format, as 6 and 9 both give 4.
    for (ZkU32 type = 1; type <= 9; ++type)
        EXPECT_EQ(QxintCheckFormatInt(QX_FPE_FORMAT_CUSTOM, type), byType[type - 1]) << type;
    // 0 and 10 are the nearest numbers outside the known types 1 to 9, and the last is the value
    // used when no custom type was given.
    for (ZkU32 type : {0u, 10u, QX_FPE_CUSTOM_TYPE_NONE})
        EXPECT_EQ(QxintCheckFormatInt(QX_FPE_FORMAT_CUSTOM, type), static_cast<ZkU32>(QX_FPE_FORMAT_CUSTOM));
}

// The first three calls each leave out one required pointer: context, object, extras. The null
// second argument is not what is refused, since the other tests pass it too and succeed.
TEST_F(LumoFpeOptions, NullArgumentsAreRefused) {
    QxFPEFormatExtras extras{};
    ZkFPEObject *object = nullptr;
    EXPECT_EQ(QxintCreateFPEObject(nullptr, nullptr, 4, 0, nullptr, &object, &extras), QJ_ERROR_NULL_ARG);
    EXPECT_EQ(QxintCreateFPEObject(fc_.ctx(), nullptr, 4, 0, nullptr, nullptr, &extras), QJ_ERROR_NULL_ARG);
    EXPECT_EQ(QxintCreateFPEObject(fc_.ctx(), nullptr, 4, 0, nullptr, &object, nullptr), QJ_ERROR_NULL_ARG);
    // Here the option count says 1 but there is no array to read it from, so count and pointer
    // have to agree.
    EXPECT_EQ(QxintCreateFPEObject(fc_.ctx(), nullptr, 4, 1, nullptr, &object, &extras), QJ_ERROR_NULL_ARG);
    // Checked once for all the calls: none of the refusals may have stored an object.
    EXPECT_EQ(object, nullptr);
    qj_clearErrorStack(fc_.ctx());
}

} // namespace
} // namespace lumo_fpe_options_test
