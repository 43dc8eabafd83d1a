// Secure files and secure mails written through the C API against the
// independent model of their framing (tests/tools/tarnix_model.py) and the
// openssl command line.  For every case of
// tests/data/tarnix_layout/writer_cases.txt (newlines, with and without
// the version line, empty, 1, 47, 48, 49 bytes and 1 MiB, names and types
// holding ';', every signer kind, mail headers of one and two lines):
//   - the output is the model's framing of its envelope byte for byte (the
//     version line and both newlines, the armour and header lines, the
//     Base64 lines of 64 characters for each 48 bytes and one more), and the
//     length ZkGetTotalOutputLen64 gave after WriteInit is the length
//     written; a second query answers 15;
//   - at every Update and Final a buffer one byte short answers 22 with the
//     needed length and takes nothing;
//   - the envelope passes `openssl cms -cmsout -print`; under the content
//     key that tests/tools/recipinfo_model.py recovers from the model
//     district's master secret, `openssl cms -EncryptedData_decrypt` opens
//     it to a SignedData that `openssl cms -verify` accepts under the local
//     test district's CA (the signers are certified by it), whose content is the model's descriptor block followed by the
//     data; a mail's body goes through `openssl base64 -d` first.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "tarnix_layout_support.h"

namespace tarnix_layout_test {
namespace {

using namespace tarnixlayout;
using qbr::test::readFile;
using qbr::test::runCommand;
using qbr::test::writeFile;

std::string tool(const std::string &name) {
    return std::string("python3 -B '") + QBR_TEST_DATA_DIR + "/../tools/" + name + "'";
}

std::string hexOf(const std::string &text) { return qbr::test::toHex(Bytes(text.begin(), text.end())); }

// Runs a model over commands, one per line; the output lines of each command
// and its exit status.
struct Answer {
    std::vector<std::string> lines;
    int status = -1;
};

std::vector<Answer> batch(const std::string &model, const TempDir &dir, const std::vector<std::string> &commands) {
    std::string text;
    for (const std::string &c : commands)
        text += c + "\n";
    const std::string script = dir.file("batch.txt");
    if (!writeFile(script, Bytes(text.begin(), text.end())))
        throw std::runtime_error("cannot write the model's commands");
    std::istringstream lines(runCommand(tool(model) + " batch '" + script + "' 2>/dev/null"));
    std::vector<Answer> out(1);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("end ", 0) == 0) {
            out.back().status = std::stoi(line.substr(4));
            out.emplace_back();
        } else {
            out.back().lines.push_back(line);
        }
    }
    out.pop_back();
    if (out.size() != commands.size())
        throw std::runtime_error(model + " answered " + std::to_string(out.size()) + " of " +
                                 std::to_string(commands.size()) + " commands");
    return out;
}

struct Case {
    int line = 0;
    std::string name, format, newline, chunks, signer, header, fileName, contentType;
    std::size_t length = 0;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const qbr::test::DataLine &l : qbr::test::readDataFile("tarnix_layout/writer_cases.txt")) {
        const auto &f = l.fields;
        if (f.size() != 10 || f[0] != "case")
            throw std::runtime_error("writer_cases.txt line " + std::to_string(l.lineNumber));
        Case c;
        c.line = l.lineNumber;
        c.name = f[1];
        c.format = f[2];
        c.newline = f[3];
        c.length = std::stoul(f[4]);
        c.chunks = f[5];
        c.signer = f[6];
        c.header = f[7];
        c.fileName = f[8];
        c.contentType = f[9];
        out.push_back(c);
    }
    return out;
}

Bytes dataOf(std::size_t n, unsigned seed) {
    Bytes out(n);
    std::uint32_t x = 2463534242u ^ seed;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<unsigned char>(x);
    }
    return out;
}

// The lines between the secure-block armour lines, joined with LF.
std::string mailBody(const Bytes &mail) {
    std::istringstream in(std::string(mail.begin(), mail.end()));
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "-----END CORVANE SECURE BLOCK V1-----")
            break;
        if (inside)
            out += line + "\n";
        if (line == "-----BEGIN CORVANE SECURE BLOCK V1-----")
            inside = true;
    }
    return out;
}

bool run(const TempDir &dir, const std::string &command) {
    int status = 0;
    runCommand("cd '" + dir.path() + "' && " + command + " >/dev/null 2>&1", status);
    return status == 0;
}

class TarnixLayout : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qbr::test::opensslAvailable())
            GTEST_SKIP() << "no openssl command line";
        ASSERT_TRUE(Signers::get().ready) << "openssl could not make the signers";
        ASSERT_NO_FATAL_FAILURE(makeRecipient(env, "email_v1", recipient));
    }

    std::string trail() const {
        std::string out;
        for (const auto &e : env.tc().lastEntries())
            out += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                   std::to_string(e.status) + "\n";
        return out;
    }

    qbr::test::ri::Env env;
    Recipient recipient;
    TempDir dir;
};

TEST_F(TarnixLayout, WrittenFilesAndMailsAgainstTheModelAndOpenssl) {
    const std::vector<Case> all = cases();
    std::vector<std::string> modelCommands;
    std::vector<const Case *> written;
    for (const Case &c : all) {
        SCOPED_TRACE(c.name + " (line " + std::to_string(c.line) + ")");
        Spec spec;
        spec.format = c.format;
        spec.newline = c.newline;
        spec.data = dataOf(c.length, static_cast<unsigned>(c.line));
        spec.fileName = c.fileName == "-" ? nullptr : c.fileName.c_str();
        spec.contentType = c.contentType == "-" ? nullptr : c.contentType.c_str();
        ASSERT_TRUE(kindOf(c.signer, spec.signer));
        spec.header = c.header;
        spec.chunks = chunkPlan(c.chunks, c.length);
        Written out;
        std::string why;
        const int status = writeSecure(env, recipient, Signers::get(), spec, out, why);
        ASSERT_EQ(status, 0) << why << "\n" << trail();
        if (!spec.chunks.empty()) {
            EXPECT_EQ(out.predicted, out.bytes.size()) << "ZkGetTotalOutputLen64 after WriteInit";
            EXPECT_EQ(out.secondQuery, ZK_ERROR_GET_INFO_UNAVAILABLE) << "a second length query";
        }
        const std::string id = std::to_string(written.size());
        ASSERT_TRUE(writeFile(dir.file("out" + id), out.bytes));
        ASSERT_TRUE(writeFile(dir.file("data" + id), spec.data));
        const std::string base = " --format " + c.format + " --newline " + c.newline;
        const char *header = headerText(c.header);
        modelCommands.push_back("check" + base + (header ? " --header-hex " + hexOf(header) : "") +
                                " --envelope-out " + dir.file("env" + id) + " " + dir.file("out" + id));
        modelCommands.push_back("content --format " + std::string(c.format == "mail" ? "mail" : "file") +
                                " --newline " + c.newline +
                                (spec.contentType ? " --content-type-hex " + hexOf(spec.contentType) : "") +
                                (spec.fileName ? " --file-name-hex " + hexOf(spec.fileName) : "") + " " +
                                dir.file("data" + id) + " " + dir.file("content" + id));
        modelCommands.push_back("recipient-infos " + dir.file("env" + id) + " " + dir.file("infos" + id));
        modelCommands.push_back("encrypted-data " + dir.file("env" + id) + " " + dir.file("encrypted" + id));
        written.push_back(&c);
    }

    // The framing, byte for byte, and what openssl is given.
    const std::vector<Answer> framing = batch("tarnix_model.py", dir, modelCommands);
    std::vector<std::string> keyCommands;
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i]->name);
        const Answer &check = framing[4 * i];
        ASSERT_EQ(check.status, 0) << (check.lines.empty() ? "" : check.lines[0]);
        for (std::size_t k = 1; k < 4; ++k)
            ASSERT_EQ(framing[4 * i + k].status, 0) << "model step " << k;
        keyCommands.push_back("decrypt-key --district p512q160 " + dir.file("infos" + std::to_string(i)));
    }

    // The content keys, from the model district's master secret.
    const std::vector<Answer> keys = batch("recipinfo_model.py", dir, keyCommands);
    std::vector<std::string> wrapCommands;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const Case &c = *written[i];
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(i);
        ASSERT_EQ(keys[i].status, 0);
        ASSERT_EQ(keys[i].lines.size(), 1u);
        EXPECT_TRUE(run(dir, "openssl cms -cmsout -print -inform DER -in env" + id)) << "openssl cms -cmsout";
        ASSERT_TRUE(run(dir, "openssl cms -EncryptedData_decrypt -inform DER -in encrypted" + id + " -secretkey " +
                                 keys[i].lines[0] + " -out clear" + id))
            << "openssl cms -EncryptedData_decrypt";
        wrapCommands.push_back("signed-data " + dir.file("clear" + id) + " " + dir.file("signed" + id));
        if (c.format == "mail") {
            const Bytes mail = readFile(dir.file("out" + id));
            const std::string body = mailBody(mail);
            ASSERT_TRUE(writeFile(dir.file("body" + id), Bytes(body.begin(), body.end())));
            ASSERT_TRUE(run(dir, "openssl base64 -d -in body" + id + " -out decoded" + id)) << "openssl base64 -d";
            EXPECT_EQ(readFile(dir.file("decoded" + id)), readFile(dir.file("env" + id)))
                << "the mail's body through openssl base64 -d";
        }
    }
    const std::vector<Answer> wrapped = batch("tarnix_model.py", dir, wrapCommands);
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i]->name);
        const std::string id = std::to_string(i);
        ASSERT_EQ(wrapped[i].status, 0);
        ASSERT_TRUE(run(dir, "openssl cms -verify -inform DER -binary -in signed" + id + " -CAfile '" +
                                 Signers::get().caFile() + "' -purpose any -out verified" + id))
            << "openssl cms -verify under the district CA";
        const Bytes verified = readFile(dir.file("verified" + id));
        const Bytes content = readFile(dir.file("content" + id));
        EXPECT_EQ(verified.size(), content.size());
        EXPECT_TRUE(verified == content) << "the signed content is not the descriptor block and the data";
    }
    // The chain matters: under another CA openssl refuses the message.
    Issued other;
    ASSERT_TRUE(qbr::test::cert::makeKey(dir, KeyKind::P256, "other") &&
                qbr::test::cert::makeCert(dir, "other", "/CN=Local test certificate authority",
                                          "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n", other));
    EXPECT_FALSE(run(dir, "openssl cms -verify -inform DER -binary -in signed0 -CAfile other.pem -purpose any -out x"))
        << "verified under a CA that certified no signer";
}

// The model holds a written file to its parameters: the file with one byte
// of its version line cut, with a byte appended, or checked as LF or as a
// file without version line, no longer matches.
TEST_F(TarnixLayout, TheModelCatchesAChangedFraming) {
    Spec spec;
    spec.data = dataOf(100, 7);
    Written out;
    std::string why;
    ASSERT_EQ(writeSecure(env, recipient, Signers::get(), spec, out, why), 0) << why << "\n" << trail();
    Bytes cut = out.bytes;
    cut.erase(cut.begin() + 10);
    Bytes longer = out.bytes;
    longer.push_back('\n');
    ASSERT_TRUE(writeFile(dir.file("good"), out.bytes));
    ASSERT_TRUE(writeFile(dir.file("cut"), cut));
    ASSERT_TRUE(writeFile(dir.file("longer"), longer));
    const std::vector<Answer> got =
        batch("tarnix_model.py", dir,
              {"check --format file --newline crlf " + dir.file("good"),
               "check --format file --newline crlf " + dir.file("cut"),
               "check --format file --newline crlf " + dir.file("longer"),
               "check --format file --newline lf " + dir.file("good"),
               "check --format file12 --newline crlf " + dir.file("good")});
    EXPECT_EQ(got[0].status, 0);
    for (std::size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(got[i].status, 1) << "check " << i;
}

} // namespace
} // namespace tarnix_layout_test
