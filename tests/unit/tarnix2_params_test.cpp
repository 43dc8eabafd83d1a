// The version-2 rows of the secure-file parameters, on real version-2
// writers and readers (tests/data/tarnix2/param_rows.txt): header values
// holding line breaks refused, attribute names checked, the sets before
// Init and their refusals after it, the reader's parameters asked of a
// writer (14), of a reader before it has read, after the insecure header
// only and after the whole file, with the values answered.  A refused set
// leaves the header a writer then writes as it would have been.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/data_file.h"
#include "tarnix2_support.h"

namespace tarnix2_params_test {
namespace {

using namespace tarnix2t;
using tarnixread::Reader;

// Turns the first field of a row into the selector handed to the set and get calls. The table is
// built on the first call and shared afterwards. A row naming a parameter that is not listed fails
// the lookup check in the test, so a new kind of row needs its entry here first.
const std::map<std::string, ZkTarnixParam> &params() {
    static const std::map<std::string, ZkTarnixParam> table = {
        {"FileName", ZkTarnixParamFileName},
        {"ContentType", ZkTarnixParamContentType},
        {"CharacterSet", ZkTarnixParamCharacterSet},
        {"DataID", ZkTarnixParamDataID},
        {"InsecureDataID", ZkTarnixParamInsecureDataID},
        {"Timestamp", ZkTarnixParamTimestamp},
        {"InsecureAttribute", ZkTarnixParamInsecureAttribute},
        {"SecureAttribute", ZkTarnixParamSecureAttribute},
        {"ContentDescriptors", ZkTarnixParamContentDescriptors},
    };
    return table;
}

// Decodes percent escapes, so that a row can hold bytes such as line breaks: "a%0Ab" becomes a, a
// line feed (0x0A) and b. Other characters are copied as they are. Text after the sign that does
// not start as a hexadecimal number makes std::stoi throw.
std::string unescape(const std::string &field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size() + 1) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The info a row names, kept alive for the call.
struct RowInfo {
    // info may point at these members or at the ones below, so the object has to stay in place,
    // uncopied, until its answer has been read.
    std::string text, name, value;
    ZkTarnixAttribute attribute{};
    ZkTime time{};
    // Receives the pointer that a get of a plain parameter hands back; info then holds the address
    // of this member.
    void *answer = nullptr;
    void *info = nullptr;
    bool isAttribute = false;

    // Picks what info points at from the form of the field. An unknown form returns false, which
    // fails the row instead of running it with a null argument.
    bool parse(const std::string &field) {
        if (field == "-") {
            info = nullptr;
        } else if (field.rfind("text:", 0) == 0) {
            text = unescape(field.substr(5));
            info = text.data();
        } else if (field == "crlf" || field == "lf" || field == "ctl") {
            // The last literal is in two pieces because a hexadecimal escape takes every hex digit
            // after it: "\x01b" would be the single byte 0x1B.
            text = field == "crlf" ? "a\r\nb" : field == "lf" ? "a\nb" : "a\x01"
                                                                          "b";
            info = text.data();
        } else if (field == "ans") {
            info = &answer;
        } else if (field.rfind("attr:", 0) == 0) {
            const std::string body = field.substr(5);
            const auto eq = body.find('=');
            name = unescape(body.substr(0, eq));
            value = unescape(body.substr(eq + 1));
            // An empty part becomes a null pointer, not an empty string: "attr:=x" passes a null
            // name and "attr:Dept=" a null value. The second form also suits a get, which fills
            // the value in.
            attribute.name = name.empty() ? nullptr : name.c_str();
            attribute.value = value.empty() ? nullptr : value.c_str();
            info = &attribute;
            isAttribute = true;
        } else if (field.rfind("time:", 0) == 0) {
            const std::string t = field.substr(5);
            // "0" leaves the time all zero. Anything else must be 14 characters that split into
            // six numbers: 20240131120000 gives 2024, 1, 31, 12, 0 and 0.
            if (t != "0" && (t.size() != 14 || std::sscanf(t.c_str(), "%4d%2d%2d%2d%2d%2d", &time.year, &time.month,
                                                           &time.day, &time.hour, &time.minute, &time.second) != 6))
                return false;
            info = &time;
        } else {
            return false;
        }
        return true;
    }

    // What a successful get answered, as text.
    std::string answered(const std::string &parameter) const {
        // An attribute get answers inside the structure it was given, so answer stays null and is
        // not looked at.
        if (isAttribute)
            return attribute.value != nullptr ? attribute.value : "(null)";
        // The time stamp comes back as a pointer to a ZkTime. It is printed in the 14-digit form
        // that parse reads, so that a row can state it as text.
        if (parameter == "Timestamp") {
            const auto *t = static_cast<const ZkTime *>(answer);
            char text[32];
            std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t->year, t->month, t->day, t->hour,
                          t->minute, t->second);
            return text;
        }
        return answer != nullptr ? static_cast<const char *>(answer) : "(null)";
    }
};

TEST(Tarnix2Params, RowsOnRealObjects) {
    ReadEnv env;
    // The file the reader rows read.
    Options written;
    written.fileName = "f.txt";
    written.contentType = "text/plain";
    written.characterSet = "utf-8";
    written.dataId = "id-1";
    written.insecure = {{"Dept", "R&D"}};
    written.secure = {{"Subject", "<q>"}};
    const Written file = writeV2(env, tarnixread::pattern(100), written);
    ASSERT_EQ(file.status, 0) << file.where;
    // Offset just past the blank line that ends the insecure header. The "rh" rows feed exactly
    // this many bytes, so nothing of the envelope has been seen when they ask.
    const std::size_t insecureLength = std::string(file.out.begin(), file.out.end()).find("\n\n") + 2;

    for (const qbr::test::DataLine &row : qbr::test::readDataFile("tarnix2/param_rows.txt")) {
        const auto &f = row.fields;
        // The fields are parameter, "set" or "get", object, info, expected status and, when there
        // is a sixth, the expected answer.
        ASSERT_TRUE(f.size() == 5 || f.size() == 6) << "line " << row.lineNumber;
        SCOPED_TRACE("line " + std::to_string(row.lineNumber) + ": " + f[0] + " " + f[1] + " " + f[2] + " " + f[3]);
        const auto param = params().find(f[0]);
        ASSERT_NE(param, params().end());
        RowInfo info;
        ASSERT_TRUE(info.parse(f[3]));
        const int expected = std::stoi(f[4]);

        Written w;
        // Writer and reader are made anew for each row, so that a value set by one row cannot show
        // in the next.
        Tarnix writer;
        Reader reader(env.ctx(), ZkTarnix2ImplRead);
        ZkTarnixObject *object = nullptr;
        if (f[2] == "w" || f[2] == "wi") {
            Options o;
            o.setTime = false;
            writer = makeWriter(env, o, w);
            ASSERT_EQ(w.status, 0) << w.where;
            if (f[2] == "wi") {
                ASSERT_EQ(ZkTarnixWriteInit(writer.get(), nullptr, env.storage(), env.transport(), env.random()), 0);
            }
            object = writer.get();
        } else {
            ASSERT_EQ(reader.status(), 0);
            object = reader.get();
            if (f[2] == "rh") {
                ASSERT_EQ(ZkTarnixReadInit(object), 0);
                ZkU32 consumed = 0, produced = 0;
                ASSERT_EQ(ZkTarnixReadUpdate(object, file.out.data(), ZkU32(insecureLength), &consumed, nullptr, 0,
                                             &produced),
                          0);
                ASSERT_EQ(consumed, insecureLength);
            } else if (f[2] == "r") {
                const tarnixread::ReadOutcome r = tarnixread::readFile(env, file.out, {}, reader);
                ASSERT_EQ(r.status, 0) << r.failure;
            } else {
                // "r0" asks a reader that was created but never initialised; any other word fails
                // the row here.
                ASSERT_EQ(f[2], "r0");
            }
        }
        const ZkU32 stateBefore = object->state;
        // An "attr:" get passes the address of the attribute structure itself as void **, while an
        // "ans" get passes the address of a pointer to fill.
        const int status = f[1] == "set" ? ZkSetTarnixParam(object, param->second, info.info)
                                         : ZkGetTarnixParam(object, param->second, static_cast<void **>(info.info));
        ASSERT_EQ(status, expected);
        // Neither a set nor a get may move the object to another state, whether it succeeded or
        // was refused.
        EXPECT_EQ(object->state, stateBefore);
        if (f.size() == 6) {
            EXPECT_EQ(info.answered(f[0]), unescape(f[5]));
        }
        // A refused set of a writer before Init changes nothing it writes:
        // the writer still writes a file whose headers read as a writer
        // given nothing would write them.
        if (f[1] == "set" && status != 0 && f[2] == "w") {
            Written after;
            // Gives the empty payload a non-null address to go with its length of 0.
            static const unsigned char kNothing[1] = {0};
            ASSERT_EQ(ZkTarnixWriteInit(object, nullptr, env.storage(), env.transport(), env.random()), 0);
            ASSERT_TRUE(writeCall(object, env.random(), true, kNothing, 0, after)) << after.where;
            const std::string text(after.out.begin(), after.out.end());
            EXPECT_EQ(text.rfind("<TarnixAttributes>\n <Version>2</Version>\n <CompatibleVersion>2</CompatibleVersion>\n"
                                 " <DataID>",
                                 0),
                      0u)
                << "the insecure header took something of the refused set";
        }
    }
}

} // namespace
} // namespace tarnix2_params_test
