// Tests of the app-id text: reading (tests/data/identity/appid_parse.txt),
// writing (appid_build.txt, each text read back), and random records
// written and read back.  The plain positional form is checked against a
// model of it written here from the form alone.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qbr-core/ibe/identity/appid_text.h"
#include "quiblumo/quiblumo.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace {

using qbr::identity::AppIdFields;
using qbr::identity::buildAppIdText;
using qbr::identity::parseAppIdText;
using qbr::test::DataLine;
using qbr::test::readDataFile;
using qbr::test::TestContext;

// ---------------------------------------------------------------------------
// Tokens of the data files: "-" absent, "~" empty, %XX a byte.

int hexDigit(char c) {
    // Both letter cases are read, 'C' and 'c' as 12. Any other character throws, so a damaged data
    // file cannot pass for a valid one.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    throw std::runtime_error("bad %XX escape");
}

// Turns "a%3Ab" into "a:b", since 3 * 16 + 10 is 58, the code of ':'. A "-" has no special meaning
// here; optionalToken takes care of it first.
std::string decoded(const std::string &token) {
    if (token == "~")
        return {};
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '%') {
            // Both digits must lie inside the token: "%4" has size 2 and is refused, "%41" has
            // size 3 and passes.
            if (i + 2 >= token.size())
                throw std::runtime_error("bad %XX escape");
            out.push_back(static_cast<char>(hexDigit(token.at(i + 1)) * 16 + hexDigit(token.at(i + 2))));
            // Skips the two digits; the loop's own step passes the last of them.
            i += 2;
        } else {
            out.push_back(token[i]);
        }
    }
    return out;
}

// Keeps "-" (no value) apart from "~" (a value that is empty), which matters for the defaults
// records.
std::optional<std::string> optionalToken(const std::string &token) {
    if (token == "-")
        return std::nullopt;
    return decoded(token);
}

// An absent time is the all-zero record; modelText takes month 0 as the sign of it. Ranges are not
// checked here, so the files can also describe times that are not valid.
ZkTime timeToken(const std::string &token) {
    ZkTime t{};
    if (token == "-")
        return t;
    // Ten digits for month to second, and at least one for the year.
    if (token.size() < 11)
        throw std::runtime_error("bad time token " + token);
    // The year is whatever stands before the last ten characters, so its length is free.
    // "20240101000000" has 14 characters, so y is 4, the year is 2024 and the month starts at
    // index 4.
    const std::size_t y = token.size() - 10;
    t.year = std::stoi(token.substr(0, y));
    t.month = std::stoi(token.substr(y, 2));
    t.day = std::stoi(token.substr(y + 2, 2));
    t.hour = std::stoi(token.substr(y + 4, 2));
    t.minute = std::stoi(token.substr(y + 6, 2));
    t.second = std::stoi(token.substr(y + 8, 2));
    return t;
}

// Names are tried first, then numbers, so a line can also use an id that the table does not have.
std::uint32_t algorithmToken(const std::string &token) {
    if (token == "-")
        return 0;
    if (const auto *row = qbr::identity::algorithmByName(token); row != nullptr)
        return row->id;
    return static_cast<std::uint32_t>(std::stoul(token, nullptr, 0));
}

// An absent size is 0, the value a record holds when no size is given.
std::uint32_t sizeToken(const std::string &token) {
    return token == "-" ? 0 : static_cast<std::uint32_t>(std::stoul(token, nullptr, 0));
}

// Eight tokens from fields[at]: the record as the files write it.  Absent
// and empty texts are the same in a record.
AppIdFields fieldsFromTokens(const std::vector<std::string> &f, std::size_t at) {
    AppIdFields x;
    // Folds an empty text into an absent one, so that "~" and "-" give equal records in the
    // comparisons.
    const auto nonEmpty = [](std::optional<std::string> s) -> std::optional<std::string> {
        if (s && s->empty())
            return std::nullopt;
        return s;
    };
    // The at() calls throw on a line that is too short instead of reading past its end.
    x.commonName = optionalToken(f.at(at)).value_or("");
    x.time = timeToken(f.at(at + 1));
    x.district = nonEmpty(optionalToken(f.at(at + 2)));
    x.application = optionalToken(f.at(at + 3)).value_or("");
    x.algorithm = algorithmToken(f.at(at + 4));
    x.keySize = sizeToken(f.at(at + 5));
    x.policy = nonEmpty(optionalToken(f.at(at + 6)));
    if (auto label = nonEmpty(optionalToken(f.at(at + 7))))
        x.label.emplace(label->begin(), label->end());
    return x;
}

// Goes from name to code by trying the codes 1 to 4095. "OK" is answered first because 0 is not
// among them.
int statusNamed(const std::string &name) {
    if (name == "OK")
        return 0;
    for (ZkU32 code = 1; code < 4096; ++code)
        if (name == ZkGetErrorAsString(nullptr, code))
            return static_cast<int>(code);
    throw std::runtime_error("unknown status name " + name);
}

std::string describe(const AppIdFields &x) {
    std::string out = "cn=" + x.commonName;
    char t[64];
    std::snprintf(t, sizeof t, " time=%d-%d-%d %d:%d:%d", x.time.year, x.time.month, x.time.day, x.time.hour,
                  x.time.minute, x.time.second);
    out += t;
    out += " district=" + x.district.value_or("<none>");
    out += " app=" + x.application + " alg=" + std::to_string(x.algorithm) + " size=" + std::to_string(x.keySize);
    out += " policy=" + x.policy.value_or("<none>");
    out += " label=" + (x.label ? std::string(x.label->begin(), x.label->end()) : std::string("<none>"));
    return out;
}

// The defaults records of a parse file, with the texts they point into.
struct Defaults {
    AppIdFields owned;     // the texts
    // The pointers in info lead into these strings, so a copied or moved Defaults would still
    // point into the old object. It has to be filled where it will stay.
    std::string commonName, district, application, policy, label;
    // Absent gives a null pointer in info, empty gives a pointer to an empty text; the strings
    // alone could not tell the two apart.
    bool hasCommonName = false, hasDistrict = false, hasApplication = false, hasPolicy = false, hasLabel = false;
    ZkAppIdInfo info{};
};

// Fills all the strings first and takes their addresses only afterwards, because changing a string
// can move its bytes. The values start at field 2, after the word "defaults" and the record's
// name.
void loadDefaults(Defaults &d, const std::vector<std::string> &f) {
    const auto take = [](const std::string &token, std::string &text, bool &has) {
        has = token != "-";
        if (has)
            text = decoded(token);
    };
    take(f.at(2), d.commonName, d.hasCommonName);
    take(f.at(4), d.district, d.hasDistrict);
    take(f.at(5), d.application, d.hasApplication);
    take(f.at(8), d.policy, d.hasPolicy);
    take(f.at(9), d.label, d.hasLabel);
    // Clears what an earlier load under the same name may have left.
    d.info = ZkAppIdInfo{};
    d.info.commonName = d.hasCommonName ? d.commonName.c_str() : nullptr;
    d.info.time = timeToken(f.at(3));
    d.info.district = d.hasDistrict ? d.district.c_str() : nullptr;
    d.info.application = d.hasApplication ? d.application.c_str() : nullptr;
    d.info.algorithm = algorithmToken(f.at(6));
    d.info.keySize = sizeToken(f.at(7));
    d.info.policy = d.hasPolicy ? d.policy.c_str() : nullptr;
    // The label goes by pointer and length, so it can contain NUL bytes. An empty label keeps its
    // non-null pointer with length 0, a case different from no label.
    d.info.label = d.hasLabel ? reinterpret_cast<const unsigned char *>(d.label.c_str()) : nullptr;
    d.info.labelLength = d.hasLabel ? static_cast<ZkU32>(d.label.size()) : 0;
}

class AppIdTextTest : public ::testing::Test {
protected:
    // The test framework makes a new fixture for each test, so recorded errors do not carry over
    // from one test to another.
    TestContext context;
};

TEST_F(AppIdTextTest, ParseTable) {
    // A std::map leaves its elements in place when others are added, so the pointers inside each
    // record stay valid while the file is read.
    std::map<std::string, Defaults> defaults;
    int cases = 0;
    for (const DataLine &line : readDataFile("identity/appid_parse.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE("appid_parse.txt line " + std::to_string(line.lineNumber));
        if (f[0] == "defaults") {
            ASSERT_EQ(f.size(), 10u);
            // The element is created in the map first and filled there, not built outside and
            // copied in.
            loadDefaults(defaults[f[1]], f);
            continue;
        }
        ASSERT_EQ(f[0], "parse");
        ASSERT_GE(f.size(), 5u);
        const ZkAppIdInfo *info = nullptr;
        if (f[1] != "none") {
            // A defaults line must come before its first use. Without this check, [] would quietly
            // create an empty record for a misspelt name.
            ASSERT_TRUE(defaults.count(f[1])) << f[1];
            info = &defaults[f[1]].info;
        }
        const auto flags = static_cast<std::uint32_t>(std::stoul(f[2]));
        const std::string text = decoded(f[3]);
        const int expected = statusNamed(f[4]);

        AppIdFields got;
        // Gives the record some content, so that a failed read that clears or overwrites it is
        // noticed.
        got.commonName = "untouched";
        const AppIdFields before = got;
        const int status = parseAppIdText(context.ctx(), text, info, flags, got);
        ASSERT_EQ(status, expected) << text;
        if (expected != 0) {
            ASSERT_EQ(f.size(), 5u);
            EXPECT_TRUE(got == before) << "a failed read changed the record";
            // The failure must also be left in the context, as its last status.
            const auto statuses = context.lastStatuses();
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.back(), static_cast<ZkU32>(expected)) << "the failure is recorded";
        } else {
            // Five leading fields and the eight values of the record.
            ASSERT_EQ(f.size(), 13u);
            const AppIdFields want = fieldsFromTokens(f, 5);
            EXPECT_TRUE(got == want) << text << "\n got  " << describe(got) << "\n want " << describe(want);
        }
        ++cases;
    }
    // A file that has lost most of its lines must not count as a pass.
    EXPECT_GT(cases, 100);
}

TEST_F(AppIdTextTest, BuildTableAndReadBack) {
    int cases = 0;
    for (const DataLine &line : readDataFile("identity/appid_build.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE("appid_build.txt line " + std::to_string(line.lineNumber));
        ASSERT_EQ(f.size(), 10u);
        ASSERT_EQ(f[0], "build");
        const AppIdFields x = fieldsFromTokens(f, 1);
        std::string text = "untouched";
        // The last field holds either the expected text or the name of an error; rfind from
        // position 0 tests for the prefix only.
        const bool wantsStatus = f[9].rfind("ZK_ERROR_", 0) == 0;
        const int status = buildAppIdText(x, text);
        if (wantsStatus) {
            EXPECT_EQ(status, statusNamed(f[9]));
            // A failed write must leave the caller's string alone.
            EXPECT_EQ(text, "untouched");
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(text, decoded(f[9]));
        // The text reads back as the same record.
        if (!x.commonName.empty() && !x.application.empty() && qbr::identity::algorithmById(x.algorithm)) {
            // No defaults are passed, so everything in the record has to come from the text
            // itself.
            AppIdFields back;
            ASSERT_EQ(parseAppIdText(context.ctx(), text, nullptr, 0, back), 0) << text;
            EXPECT_TRUE(back == x) << text << "\n got  " << describe(back) << "\n want " << describe(x);
        }
        ++cases;
    }
    EXPECT_GT(cases, 20);
}

// The worked example: written as UTCTime, with empty policy and label.
TEST_F(AppIdTextTest, WorkedExample) {
    AppIdFields x;
    // The text stops after the size, so policy and label are absent. Written again, the record
    // gets all eight positions, hence the two colons at the end.
    ASSERT_EQ(parseAppIdText(context.ctx(), "bob:20240101000000Z:acme#1:payroll:AES-CBC:256", nullptr, 0, x), 0);
    EXPECT_EQ(x.algorithm, ZK_ID_ALG_AES_CBC);
    EXPECT_EQ(x.keySize, 256u);
    std::string text;
    ASSERT_EQ(buildAppIdText(x, text), 0);
    EXPECT_EQ(text, "bob:240101000000Z:acme#1:payroll:AES-CBC:256::");

    AppIdFields keyworded;
    // Fields given by keyword may stand in another order and under shortened names, and the
    // algorithm name may be in lower case.
    ASSERT_EQ(parseAppIdText(context.ctx(), "cn=bob:app=payroll:alg=ffx:time=20240101000000Z", nullptr, 0, keyworded),
              0);
    x.algorithm = ZK_ID_ALG_FFX;
    // This text names no district and no size, so both are taken out of the first record before
    // the two are compared.
    x.district.reset();
    x.keySize = 0;
    EXPECT_TRUE(keyworded == x) << describe(keyworded);
}

// The text ends at its first NUL, as a C string does.
TEST_F(AppIdTextTest, TextEndsAtNul) {
    // The length is given because construction from a plain literal would stop at the NUL: 13
    // characters before it, the NUL, and 7 after it make 21.
    const std::string text("bob:::app:FFX\0:::junk", 21);
    AppIdFields x;
    ASSERT_EQ(parseAppIdText(context.ctx(), text, nullptr, 0, x), 0);
    // Had the reading gone on past the NUL, "junk" would have landed in the label position.
    EXPECT_FALSE(x.label.has_value());
    EXPECT_EQ(x.algorithm, ZK_ID_ALG_FFX);
    // A NUL in front leaves an empty text, which is refused.
    EXPECT_EQ(parseAppIdText(context.ctx(), std::string("\0bob", 4), nullptr, 0, x), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

// A label default with a set pointer and no bytes, or NULL and empty texts,
// give no field.
TEST_F(AppIdTextTest, InfoConversions) {
    // The NUL shows that the length counts and not a terminator; the ':' and '\' show that no
    // escaping takes place in this conversion.
    const unsigned char bytes[] = {0, 1, ':', '\\'};
    ZkAppIdInfo info{};
    info.commonName = "bob";
    info.time = ZkTime{2024, 2, 29, 1, 2, 3};
    info.district = "";
    info.application = "app";
    info.algorithm = ZK_ID_ALG_LRFC;
    info.keySize = 192;
    info.policy = "pol";
    info.label = bytes;
    info.labelLength = sizeof bytes;
    const AppIdFields x = qbr::identity::fieldsFromInfo(info);
    EXPECT_FALSE(x.district.has_value());
    ASSERT_TRUE(x.label.has_value());
    EXPECT_EQ(x.label->size(), sizeof bytes);
    const ZkAppIdInfo view = qbr::identity::infoView(x);
    EXPECT_STREQ(view.commonName, "bob");
    EXPECT_EQ(view.district, nullptr);
    EXPECT_STREQ(view.policy, "pol");
    EXPECT_EQ(view.labelLength, sizeof bytes);
    EXPECT_EQ(std::memcmp(view.label, bytes, sizeof bytes), 0);
    // Going to the C record and back must lose nothing.
    EXPECT_TRUE(qbr::identity::fieldsFromInfo(view) == x);

    // The label pointer stays set here, so only the length says that there is no label.
    info.labelLength = 0;
    info.policy = nullptr;
    const AppIdFields y = qbr::identity::fieldsFromInfo(info);
    EXPECT_FALSE(y.label.has_value());
    EXPECT_FALSE(y.policy.has_value());
    const ZkAppIdInfo empty = qbr::identity::infoView(y);
    EXPECT_EQ(empty.label, nullptr);
    EXPECT_EQ(empty.labelLength, 0u);
}

// ---------------------------------------------------------------------------
// Random records.

// Texts over an alphabet rich in the characters the form gives a meaning
// to, and sometimes the beginning of a keyword field.
std::string randomText(std::mt19937 &rng, bool allowSpecial, bool allowEmpty) {
    // The separator, the escape character, the keyword sign, and two letters that begin keyword
    // names.
    static const char kSpecial[] = ":\\=ac";
    // Shortened and upper-case keywords, next to near misses: "=" has no name before it and "x="
    // begins no keyword.
    static const char *const kPrefixes[] = {"cn=", "a=", "p=", "LABEL=", "ti=", "=", "x="};
    // The drawn length does not include a prefix, so a text can reach 12 + 6 = 18 characters with
    // "LABEL=".
    std::uniform_int_distribution<int> length(allowEmpty ? 0 : 1, 12);
    std::string s;
    if (allowSpecial && rng() % 6 == 0)
        s = kPrefixes[rng() % (sizeof kPrefixes / sizeof kPrefixes[0])];
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
        const unsigned r = rng() % 10;
        // In four draws of ten a special character is taken; the - 1 leaves out the NUL that ends
        // the array.
        if (allowSpecial && r < 4)
            s.push_back(kSpecial[rng() % (sizeof kSpecial - 1)]);
        else
            s.push_back(static_cast<char>(1 + rng() % 255)); // any byte but NUL
    }
    // The three characters with a meaning are replaced, not drawn again, so the length stays as it
    // was.
    if (!allowSpecial) {
        for (char &c : s)
            if (c == ':' || c == '\\' || c == '=')
                c = 'q';
    }
    if (s.empty() && !allowEmpty)
        s = "z";
    return s;
}

ZkTime randomTime(std::mt19937 &rng) {
    // One record in eight has no time.
    if (rng() % 8 == 0)
        return ZkTime{};
    // February has 28 days here, so each date drawn is valid whatever the year.
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    ZkTime t{};
    const unsigned pick = rng() % 4;
    // A quarter of the years come from 0 to 9999. The rest lie between 1940 and 2059, close to
    // 1950 and 2049, where the written form of the year changes.
    t.year = pick == 0 ? static_cast<int>(rng() % 10000) : static_cast<int>(1940 + rng() % 120);
    t.month = static_cast<int>(1 + rng() % 12);
    t.day = static_cast<int>(1 + rng() % kDays[t.month - 1]);
    t.hour = static_cast<int>(rng() % 24);
    t.minute = static_cast<int>(rng() % 60);
    t.second = static_cast<int>(rng() % 60);
    return t;
}

AppIdFields randomFields(std::mt19937 &rng, bool allowSpecial) {
    const auto &table = qbr::identity::kAppIdAlgorithms;
    AppIdFields x;
    x.commonName = randomText(rng, allowSpecial, false);
    x.time = randomTime(rng);
    // Texts that are left out are absent and not empty, because an empty one would read back as
    // absent and the records would differ.
    if (rng() % 3 != 0)
        x.district = randomText(rng, allowSpecial, false);
    x.application = randomText(rng, allowSpecial, false);
    x.algorithm = table[rng() % table.size()].id;
    const unsigned sizePick = rng() % 4;
    // A quarter have no size, a quarter any 32-bit value, and half have 128, 256 or 512.
    x.keySize = sizePick == 0 ? 0 : sizePick == 1 ? static_cast<std::uint32_t>(rng()) : 128u << (rng() % 3);
    if (rng() % 3 != 0)
        x.policy = randomText(rng, allowSpecial, false);
    if (rng() % 3 != 0) {
        const std::string label = randomText(rng, allowSpecial, false);
        x.label.emplace(label.begin(), label.end());
    }
    return x;
}

// Declared early because needsKeywords calls it; the definition stands beside the model of the
// plain form.
bool looksLikeKeywordField(const std::string &value);

// One text that could be taken for a keyword field is enough to rule out the plain form for the
// whole record.
bool needsKeywords(const AppIdFields &x) {
    const std::string label = x.label ? std::string(x.label->begin(), x.label->end()) : std::string();
    return looksLikeKeywordField(x.commonName) || looksLikeKeywordField(x.district.value_or("")) ||
           looksLikeKeywordField(x.application) || looksLikeKeywordField(x.policy.value_or("")) ||
           looksLikeKeywordField(label);
}

TEST_F(AppIdTextTest, RandomRecordsReadBackUnchanged) {
    // A fixed seed lets a failing iteration be repeated.
    std::mt19937 rng(20240101);
    int keyworded = 0;
    for (int i = 0; i < 20000; ++i) {
        const AppIdFields x = randomFields(rng, true);
        std::string text;
        ASSERT_EQ(buildAppIdText(x, text), 0) << describe(x);
        AppIdFields back;
        ASSERT_EQ(parseAppIdText(context.ctx(), text, nullptr, 0, back), 0) << "iteration " << i << ": " << text;
        // Fatal, so that one error does not fill the log with thousands of messages.
        ASSERT_TRUE(back == x) << "iteration " << i << ": " << text << "\n got  " << describe(back) << "\n want "
                               << describe(x);
        keyworded += needsKeywords(x);
    }
    // Without enough such records the round trip would have tested little more than the plain
    // form.
    EXPECT_GT(keyworded, 100) << "the keyword form was written often enough";
}

// The plain form, modelled from its description: common name, policy and
// label with '\' before ':' and '\'; district and application as they are;
// UTCTime for 1950-2049; all eight fields joined by ':'.
std::string modelText(const AppIdFields &x) {
    // Puts '\' before the two characters that would otherwise end or alter a field: a:b becomes
    // a\:b.
    const auto escaped = [](const std::string &s) {
        std::string out;
        for (char c : s) {
            if (c == ':' || c == '\\')
                out += '\\';
            out += c;
        }
        return out;
    };
    // Stays empty when there is no time, which leaves nothing between its two colons.
    char time[32] = "";
    if (x.time.month != 0) {
        // The century is dropped only inside this range: 2024 is written 24 and 1950 is written
        // 50, but 1949 keeps four digits.
        if (x.time.year >= 1950 && x.time.year <= 2049)
            std::snprintf(time, sizeof time, "%02d%02d%02d%02d%02d%02dZ", x.time.year % 100, x.time.month, x.time.day,
                          x.time.hour, x.time.minute, x.time.second);
        else
            std::snprintf(time, sizeof time, "%04d%02d%02d%02d%02d%02dZ", x.time.year, x.time.month, x.time.day,
                          x.time.hour, x.time.minute, x.time.second);
    }
    const auto *row = qbr::identity::algorithmById(x.algorithm);
    // A missing value still keeps its colon, because in this form the position alone tells which
    // field a text belongs to.
    std::string out = escaped(x.commonName) + ":" + time + ":" + x.district.value_or("") + ":" + x.application + ":" +
                      (row ? std::string(row->name) : std::string()) + ":" +
                      (x.keySize ? std::to_string(x.keySize) : std::string()) + ":" +
                      escaped(x.policy.value_or("")) + ":" +
                      (x.label ? escaped(std::string(x.label->begin(), x.label->end())) : std::string());
    return out;
}

bool looksLikeKeywordField(const std::string &value) {
    static const char *const kNames[] = {"cn", "time", "district", "application", "algorithm", "size", "policy", "label"};
    // Only the part before the first '=' can be a keyword; a text without '=' or starting with it
    // has none.
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    std::string prefix = value.substr(0, eq);
    for (char &c : prefix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "a" begins both application and algorithm, so it does not single out a field; "ap" and "al"
    // do.
    if (prefix == "a")
        return false;
    // A shortened name counts as long as it is the beginning of a keyword: "ti" matches time,
    // while "x" and "times" match nothing.
    for (const char *name : kNames)
        if (std::string(name).compare(0, prefix.size(), prefix) == 0 && prefix.size() <= std::strlen(name))
            return true;
    return false;
}

TEST_F(AppIdTextTest, PlainRecordsWriteThePlainForm) {
    std::mt19937 rng(7);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        AppIdFields x = randomFields(rng, true);
        // The plain form writes application and district without escapes, so both are drawn again
        // without the characters that carry a meaning.
        x.application = randomText(rng, false, false);
        if (x.district)
            x.district = randomText(rng, false, false);
        // Such records are written in the keyword form, which modelText does not cover.
        if (needsKeywords(x))
            continue;
        std::string text;
        ASSERT_EQ(buildAppIdText(x, text), 0);
        ASSERT_EQ(text, modelText(x)) << describe(x);
        ++compared;
    }
    // More than half of the records must get past the skip above, or the comparison would rest on
    // too few.
    EXPECT_GT(compared, 10000);
}

} // namespace
