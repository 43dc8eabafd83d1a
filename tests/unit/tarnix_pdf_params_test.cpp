// The secure-file parameters on PDF writers and readers (message kind 7),
// as tests/data/tarnix_pdf/param_rows.txt lists them: every call is
// answered by the inner secure-file object, whether it comes through
// ZkSetTarnixParam / ZkGetTarnixParam or straight through the parameter
// function.  The PDFs are written around a one-page template built here
// and read back through the PDF reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/ibe/pellisk/write/qzpdfwrite.h"
#include "tarnix2_support.h"
#include "tarnix_pdf_support.h"
#include "tarnix_read_support.h"

namespace tarnix_pdf_params_test {
namespace {

using namespace tarnixread;
using tarnix2t::Tarnix;

// Maps the parameter names used in the row file to the parameter functions themselves, so a row
// can hand the function to the dispatching calls or call it directly. The table is built on the
// first call and shared afterwards; a parameter missing here makes its row fail at the lookup.
const std::map<std::string, ZkTarnixParam> &params() {
    static const std::map<std::string, ZkTarnixParam> table = {
        {"MessageType", ZkTarnixParamMessageType},
        {"NewLineCharacter", ZkTarnixParamNewLineCharacter},
        {"DataLen", ZkTarnixParamDataLen},
        {"DataLen64", ZkTarnixParamDataLen64},
        {"SenderInfo", ZkTarnixParamSenderInfo},
        {"RecipientList", ZkTarnixParamRecipientList},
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
    };
    return table;
}

// "%0D"-style escapes.
std::string unescape(const std::string &field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs two characters after the percent sign, so one cut short at the end of
        // the field is copied as it stands. "a%0Db" becomes three characters: a, carriage return,
        // b. A percent sign followed by text that is not hexadecimal makes stoi throw, so a
        // literal one is best written %25.
        if (field[i] == '%' && i + 2 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            // Passes the two digits; the loop's own increment passes the percent sign.
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The info a row names, kept alive for the call.
struct RowInfo {
    // These strings own the bytes that info and attribute point at after parse. Since info may
    // also point at a member of this same object, a RowInfo must not be copied or moved between
    // parse and the end of the check.
    std::string text, name, value;
    ZkU32 u32 = 0;
    std::uint64_t u64 = 0;
    ZkTarnixAttribute attribute{};
    ZkTime time{};
    ZkPkcs7SignerInfo signer{};
    // Receives the pointer a get hands back when the row's info is "ans"; it stays null for the
    // other forms, which answered reports as "(null)".
    void *answer = nullptr;
    void *info = nullptr;

    // Picks the info from the field's prefix and leaves info pointing at the member that holds it,
    // or null for "-". Returns false for an unknown form and for a time that does not yield six
    // numbers.
    bool parse(const std::string &field, const Signer &sender) {
        const auto after = [&](const char *prefix) { return field.substr(std::string(prefix).size()); };
        if (field == "-") {
            info = nullptr;
        } else if (field == "ans") {
            info = &answer;
        } else if (field == "signer") {
            // The signer record is kept in the row, because info must still point at it when the
            // parameter call is made.
            signer = sender.info();
            info = &signer;
        } else if (field.rfind("text:", 0) == 0) {
            text = unescape(after("text:"));
            info = text.data();
        } else if (field.rfind("u32:", 0) == 0) {
            u32 = static_cast<ZkU32>(std::stoul(after("u32:")));
            info = &u32;
        } else if (field.rfind("u64:", 0) == 0) {
            u64 = std::stoull(after("u64:"));
            info = &u64;
        } else if (field.rfind("attr:", 0) == 0) {
            const std::string body = after("attr:");
            // The split comes before unescaping, so only a literal "=" separates name from value:
            // a name can carry one as %3D, and later ones belong to the value.
            const auto eq = body.find('=');
            name = unescape(body.substr(0, eq));
            value = unescape(body.substr(eq + 1));
            attribute.name = name.c_str();
            // An empty value is passed as a null pointer, not as an empty string. That is how
            // "attr:Dept=" names an attribute for a get, which then fills in the value.
            attribute.value = value.empty() ? nullptr : value.c_str();
            info = &attribute;
        } else if (field.rfind("time:", 0) == 0) {
            // The widths cut an unseparated string of 14 digits: "20240131120000" gives 2024, 1,
            // 31, 12, 0, 0.
            if (std::sscanf(after("time:").c_str(), "%4d%2d%2d%2d%2d%2d", &time.year, &time.month, &time.day,
                            &time.hour, &time.minute, &time.second) != 6)
                return false;
            info = &time;
        } else {
            return false;
        }
        return true;
    }

    // What a successful get answered, as the table writes it.
    std::string answered(const std::string &parameter) const {
        // An attribute get answers inside the record it was given and leaves answer untouched, so
        // this case has to come before the null check on answer.
        if (info == &attribute)
            return attribute.value != nullptr ? attribute.value : "(null)";
        if (answer == nullptr)
            return "(null)";
        if (parameter == "Timestamp" || parameter == "MessageTime") {
            const auto *t = static_cast<const ZkTime *>(answer);
            char out[32];
            // Same digit layout as the "time:" form, zero-padded, so a time set by one row can be
            // compared as text in another.
            std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", t->year, t->month, t->day, t->hour, t->minute,
                          t->second);
            return out;
        }
        if (parameter == "ContentDescriptors") {
            const auto *list = static_cast<const ZkTarnixContentDescriptorList *>(answer);
            // Gives the count and the first line only, as in "2:first line"; an empty list gives
            // "0" and its lines are not touched.
            return std::to_string(list->count) + (list->count != 0 ? std::string(":") + list->lines[0] : "");
        }
        if (parameter == "SignerList") {
            ZkU32 count = 0, last = 0;
            if (ZkGetIdentityListCount(static_cast<ZkIdentityList *>(answer), &count, &last) != 0)
                return "(bad list)";
            return std::to_string(count);
        }
        // Whatever reaches this point is read as a NUL-terminated string, so a parameter that
        // answers another type needs a branch of its own above.
        return static_cast<const char *>(answer);
    }
};

// Builds the objects the rows name. Each test gets a fresh fixture, hence its own environment,
// authority and cached files. The helpers use EXPECT rather than ASSERT because they return
// values, which the ASSERT macros do not allow; a failed step is therefore reported while the
// helper carries on.
class TarnixPdfParams : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qbr::test::opensslAvailable())
            GTEST_SKIP() << "no openssl command";
        authority = std::make_unique<Authority>(env.ctx(), KeyKind::P256);
        ASSERT_TRUE(authority->ok());
    }

    // A version-1 writer: the authority's signer, AES-128-CBC, the test
    // recipient with the environment's content key; with a name and a type
    // when given.
    Tarnix version1(const char *fileName, const char *contentType) {
        Pkcs7 given(env.ctx(), ZkPkcs7ImplWriteSignedECDSA);
        ZkTarnixObject *made = nullptr;
        EXPECT_EQ(ZkCreateTarnixObject(env.ctx(), ZkTarnixImplWrite, given.get(), &made), 0);
        Tarnix w(made);
        // The failed EXPECT above does not leave the function, and the steps below go through
        // made, so a null object has to return here.
        if (made == nullptr)
            return w;
        ZkPkcs7SignerInfo info = authority->signer().info();
        EXPECT_EQ(ZkSetTarnixParam(made, ZkTarnixParamSenderInfo, &info), 0);
        EXPECT_EQ(ZkSetTarnixParam(made, ZkTarnixParamAES128CBC, env.random()), 0);
        ZkItem key{const_cast<unsigned char *>(env.contentKey().data()), ZkU32(env.contentKey().size())};
        EXPECT_EQ(ZkSetPkcs7Param(made->envelopedData, ZkPkcs7ParamSpecifiedSymKey, &key), 0);
        EXPECT_EQ(qbr::p7::envAddRecipientRecord(made->envelopedData, env.recipientInfo().data(),
                                                 ZkU32(env.recipientInfo().size())),
                  0);
        if (fileName != nullptr) {
            EXPECT_EQ(ZkSetTarnixParam(made, ZkTarnixParamFileName, const_cast<char *>(fileName)), 0);
        }
        if (contentType != nullptr) {
            EXPECT_EQ(ZkSetTarnixParam(made, ZkTarnixParamContentType, const_cast<char *>(contentType)), 0);
        }
        return w;
    }

    // An unsigned version-2 writer, everything set when `full`.
    Tarnix version2(bool full) {
        // With full false, no name, type, character set, data ID, attribute or time is set, so
        // rows on "w2" and "wi2" start from a writer without them.
        tarnix2t::Options o;
        o.setTime = full;
        if (full) {
            o.fileName = "f.txt";
            o.contentType = "text/plain";
            o.characterSet = "utf-8";
            o.dataId = "id-1";
            o.insecure = {{"Dept", "R&D"}};
            o.secure = {{"Subject", "<q>"}};
        }
        tarnix2t::Written w;
        Tarnix made = tarnix2t::makeWriter(env, o, w);
        EXPECT_EQ(w.status, 0) << w.where;
        return made;
    }

    // A PDF writer around inner (which it holds from then on).
    Tarnix pdfWriter(Tarnix inner) {
        // The inner wrapper goes out of scope when this helper returns, while the PDF writer is
        // still to be used; the helper relies on creation taking its own hold on the inner object.
        // The template bytes belong to the fixture and outlive the writers a test makes.
        CorxTarnixPDFWriteInfo info{templ.data(), ZkU32(templ.size()), inner.get()};
        ZkTarnixObject *made = nullptr;
        EXPECT_EQ(ZkCreateTarnixObject(env.ctx(), CorxTarnixImplWritePDF, &info, &made), 0);
        return Tarnix(made);
    }

    // The PDF around a version-1 or version-2 file of 100 bytes.
    Bytes pdfFile(bool second) {
        Tarnix w = pdfWriter(second ? version2(true) : version1("f.txt", "text/plain"));
        EXPECT_EQ(ZkTarnixWriteInit(w.get(), nullptr, env.storage(), env.transport(), env.random()), 0);
        // The same pattern arguments appear in object(), which compares what the reader returns
        // with them; change both together.
        const Bytes data = pattern(100, 3);
        tarnix2t::Written out;
        EXPECT_TRUE(tarnix2t::writeCall(w.get(), env.random(), true, data.data(), data.size(), out)) << out.where;
        return out.out;
    }

    // The object a row names, made afresh.
    Tarnix object(const std::string &label) {
        // The last character selects the inner version and an "i" in second place asks for
        // WriteInit to be run: "w1" is a version-1 writer before it, "wi2" a version-2 writer
        // after it.
        if (label == "w1" || label == "wi1" || label == "w2" || label == "wi2") {
            Tarnix w = pdfWriter(label.back() == '1' ? version1(nullptr, nullptr) : version2(false));
            if (label[1] == 'i') {
                EXPECT_EQ(ZkTarnixWriteInit(w.get(), nullptr, env.storage(), env.transport(), env.random()), 0);
            }
            return w;
        }
        ZkTarnixObject *made = nullptr;
        EXPECT_EQ(ZkCreateTarnixObject(env.ctx(), ZkTarnixImplReadPDF, nullptr, &made), 0);
        Tarnix r(made);
        if (label == "r1" || label == "r2") {
            Bytes &file = label == "r1" ? file1 : file2;
            // Each file is written on first use and kept in the fixture, since many rows may read
            // it; empty means not written yet.
            if (file.empty())
                file = pdfFile(label == "r2");
            EXPECT_EQ(ZkTarnixReadInit(made), 0);
            // The whole file is read before the row's call, so the row sees the reader after its
            // input has been consumed.
            const ReadOutcome read = readInPieces(env, made, file, {});
            EXPECT_EQ(read.status, 0) << read.failure;
            EXPECT_EQ(read.output, pattern(100, 3));
        } else {
            // Only "r0" is meant to arrive here, a reader without ReadInit. Any other label is
            // reported as a failure but still gets such a reader.
            EXPECT_EQ(label, "r0");
        }
        return r;
    }

    // Declared first and so destroyed last, because the authority is built on this environment's
    // context.
    ReadEnv env;
    std::unique_ptr<Authority> authority;
    const Bytes templ = tarnixpdf::miniTemplate();
    Bytes file1, file2;
};

TEST_F(TarnixPdfParams, RowsOfTheTable) {
    // Fields are, in order: parameter, set or get, object label, info, expected status, then an
    // optional expected answer.
    for (const qbr::test::DataLine &row : qbr::test::readDataFile("tarnix_pdf/param_rows.txt")) {
        const auto &f = row.fields;
        ASSERT_TRUE(f.size() == 5 || f.size() >= 6) << "line " << row.lineNumber;
        // A value may hold spaces: the fields after the status.
        std::string value;
        // Fields from the sixth on are joined with single spaces; the escapes in them are resolved
        // only at the comparison below.
        for (std::size_t i = 5; i < f.size(); ++i)
            value += (i > 5 ? " " : "") + f[i];
        SCOPED_TRACE("line " + std::to_string(row.lineNumber) + ": " + f[0] + " " + f[1] + " " + f[2] + " " + f[3]);
        const auto param = params().find(f[0]);
        ASSERT_NE(param, params().end());
        // Any word other than "set" is taken as a get.
        const bool set = f[1] == "set";
        const int expected = std::stoi(f[4]);
        // Through the dispatching calls, then straight through the
        // parameter function, each on an object of its own.
        for (const bool straight : {false, true}) {
            SCOPED_TRACE(straight ? "parameter function" : "ZkSetTarnixParam / ZkGetTarnixParam");
            // Info and target are made anew for each route, so a set made through the first cannot
            // influence the second.
            RowInfo info;
            ASSERT_TRUE(info.parse(f[3], authority->signer()));
            Tarnix target = object(f[2]);
            ASSERT_NE(target, nullptr);
            ASSERT_EQ(target->messageKind, qbr::tarnix::kKindPdf);
            // A parameter call must leave the PDF object's state as it was, whether it succeeds or
            // is refused.
            const ZkU32 stateBefore = target->state;
            int status = 0;
            if (straight)
                status = param->second(target.get(), info.info,
                                       set ? ZK_SEL_TARNIX_PARAM_SET : ZK_SEL_TARNIX_PARAM_GET);
            else
                status = set ? ZkSetTarnixParam(target.get(), param->second, info.info)
                             : ZkGetTarnixParam(target.get(), param->second, static_cast<void **>(info.info));
            EXPECT_EQ(status, expected);
            EXPECT_EQ(target->state, stateBefore);
            // A row without an expected answer checks only the status and the state.
            if (status == 0 && !value.empty()) {
                EXPECT_EQ(info.answered(f[0]), unescape(value));
            }
        }
    }
}

// Another selector is refused by the inner object's parameter as its own.
TEST_F(TarnixPdfParams, AnotherSelector) {
    Tarnix writer = object("w2");
    char text[] = "x";
    // 999 is neither the set nor the get selector. The writer and the reader are both tried before
    // their init call, and through the parameter function directly, since the dispatching calls
    // take no selector.
    EXPECT_EQ(ZkTarnixParamFileName(writer.get(), text, 999), ZK_ERROR_INVALID_TYPE);
    Tarnix reader = object("r0");
    EXPECT_EQ(ZkTarnixParamCharacterSet(reader.get(), text, 999), ZK_ERROR_INVALID_TYPE);
}

} // namespace
} // namespace tarnix_pdf_params_test
