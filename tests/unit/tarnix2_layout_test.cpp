// Version-2 files written through the C API against the independent model
// of their headers (tests/tools/tarnix2_model.py, which reads them with
// Python's xml.etree) and the openssl command line, for every case of
// tests/data/tarnix2/writer_cases.txt:
//   - the file is the insecure header, then one DER EnvelopedData; the
//     insecure header is the one the model builds byte for byte (without
//     attributes the example of the format: Version, CompatibleVersion and
//     32 upper-case hexadecimal digits of DataID unless one was set);
//   - the envelope's content, opened by `openssl cms -EncryptedData_decrypt`
//     under the known content key, is (for a signed file inside a SignedData
//     that `openssl cms -verify` accepts under the signer's root) the secure
//     header the model builds, then the data unchanged;
//   - xml.etree reads both headers to the values our reader answers, and
//     both carry the same DataID.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "tarnix2_support.h"

namespace tarnix2_layout_test {
namespace {

using namespace tarnix2t;
using qbr::test::readFile;
using qbr::test::runCommand;
using qbr::test::writeFile;
using tarnixread::Authority;
using tarnixread::pattern;
using tarnixread::Reader;

std::string tool(const std::string &name) {
    return std::string("python3 -B '") + QBR_TEST_DATA_DIR + "/../tools/" + name + "'";
}

// "-" none; %XX a byte.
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

std::vector<std::pair<std::string, std::string>> attributesOf(const std::string &field) {
    std::vector<std::pair<std::string, std::string>> out;
    if (field == "-")
        return out;
    std::size_t start = 0;
    while (start <= field.size()) {
        const std::size_t comma = field.find(',', start);
        const std::string pair = field.substr(start, comma - start);
        const std::size_t eq = pair.find('=');
        out.emplace_back(unescape(pair.substr(0, eq)), unescape(pair.substr(eq + 1)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

std::string hexOf(const std::string &text) { return qbr::test::toHex(Bytes(text.begin(), text.end())); }

struct Answer {
    std::vector<std::string> lines;
    int status = -1;
};

std::vector<Answer> batch(const std::string &model, const qbr::test::cert::TempDir &dir,
                          const std::vector<std::string> &commands) {
    std::string text;
    for (const std::string &c : commands)
        text += c + "\n";
    const std::string script = dir.file("batch.txt");
    if (!writeFile(script, Bytes(text.begin(), text.end())))
        throw std::runtime_error("cannot write the model's commands");
    std::istringstream lines(runCommand(tool(model) + " batch '" + script + "' 2>&1"));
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

bool run(const qbr::test::cert::TempDir &dir, const std::string &command) {
    int status = 0;
    runCommand("cd '" + dir.path() + "' && " + command + " >/dev/null 2>&1", status);
    return status == 0;
}

std::string timestampText(const ZkTime &t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// The model's build command for a header of this case.
std::string buildCommand(const std::string &kind, const std::string &dataId, const Options &o,
                         const std::string &timestamp, const std::string &out) {
    std::string c = "build --kind " + kind + " --data-id " + hexOf(dataId);
    const auto &attributes = kind == "insecure" ? o.insecure : o.secure;
    if (kind == "secure") {
        if (o.fileName != nullptr)
            c += " --file-name " + hexOf(o.fileName);
        if (o.contentType != nullptr)
            c += " --content-type " + hexOf(o.contentType);
        if (o.characterSet != nullptr)
            c += " --charset " + hexOf(o.characterSet);
        c += " --timestamp " + timestamp;
    }
    for (const auto &[name, value] : attributes)
        c += " --attr " + hexOf(name) + "=" + hexOf(value);
    return c + " " + out;
}

// One case of the data file, written and read.
struct Case {
    std::string name;
    std::string fileName, contentType, charset, dataId;
    Options o;
    Bytes data;
    Written written;
    Answers ours;
    std::string id, stamp;
};

TEST(Tarnix2Layout, HeadersAndContentAgainstTheModelAndOpenssl) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    ReadEnv env;
    Authority authority(env.ctx(), qbr::test::cert::KeyKind::P256);
    ASSERT_TRUE(authority.ok());
    qbr::test::cert::TempDir dir;
    const std::string key = qbr::test::toHex(env.contentKey());
    const std::vector<qbr::test::DataLine> lines = qbr::test::readDataFile("tarnix2/writer_cases.txt");
    std::vector<Case> cases(lines.size());
    std::vector<std::string> headerCommands, envelopeCommands;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto &f = lines[k].fields;
        ASSERT_TRUE(f.size() == 11 && f[0] == "case") << "writer_cases.txt line " << lines[k].lineNumber;
        Case &c = cases[k];
        c.name = f[1] + " (line " + std::to_string(lines[k].lineNumber) + ")";
        SCOPED_TRACE(c.name);
        // Texts of the case, kept alive for the options' pointers.
        c.fileName = unescape(f[5]);
        c.contentType = unescape(f[6]);
        c.charset = unescape(f[7]);
        c.dataId = unescape(f[8]);
        Options &o = c.o;
        o.sign = f[2] == "info" ? Sign::Info : f[2] == "given" ? Sign::Given : Sign::None;
        o.signer = o.sign == Sign::None ? nullptr : &authority.signer();
        o.fileName = f[5] == "-" ? nullptr : c.fileName.c_str();
        o.contentType = f[6] == "-" ? nullptr : c.contentType.c_str();
        o.characterSet = f[7] == "-" ? nullptr : c.charset.c_str();
        o.dataId = f[8] == "-" ? nullptr : c.dataId.c_str();
        o.insecure = attributesOf(f[9]);
        o.secure = attributesOf(f[10]);
        o.setLength = f[4] != "-";
        if (o.setLength) {
            std::stringstream sizes(f[4]);
            std::string size;
            while (std::getline(sizes, size, ','))
                o.chunks.push_back(std::stoul(size));
        }
        c.data = pattern(std::stoul(f[3]), static_cast<unsigned>(lines[k].lineNumber));
        c.written = writeV2(env, c.data, o);
        ASSERT_EQ(c.written.status, 0) << c.written.where;

        // What our reader answers.
        Reader reader(env.ctx(), ZkTarnix2ImplRead);
        const tarnixread::ReadOutcome r = tarnixread::readFile(env, c.written.out, {}, reader);
        ASSERT_EQ(r.status, 0) << r.failure;
        EXPECT_EQ(r.output, c.data);
        std::vector<std::string> insecureNames, secureNames;
        for (const auto &a : o.insecure)
            insecureNames.push_back(a.first);
        for (const auto &a : o.secure)
            secureNames.push_back(a.first);
        c.ours = answersOf(reader, insecureNames, secureNames);
        ASSERT_EQ(c.ours.status.at("InsecureDataID"), 0);
        ASSERT_EQ(c.ours.status.at("DataID"), 0);
        c.id = c.ours.text.at("InsecureDataID");
        EXPECT_EQ(c.ours.text.at("DataID"), c.id) << "both headers carry one DataID";
        if (o.dataId != nullptr) {
            EXPECT_EQ(c.id, c.dataId);
        } else {
            EXPECT_EQ(c.id.size(), 32u);
            EXPECT_EQ(c.id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << c.id;
        }
        c.stamp = timestampText(o.time);
        const std::string n = std::to_string(k);
        ASSERT_TRUE(writeFile(dir.file("file" + n), c.written.out));
        headerCommands.push_back("split " + dir.file("file" + n) + " " + dir.file("insecure" + n) + " " +
                                 dir.file("envelope" + n));
        headerCommands.push_back(buildCommand("insecure", c.id, o, c.stamp, dir.file("insecure.model" + n)));
        headerCommands.push_back("parse " + dir.file("insecure" + n));
        envelopeCommands.push_back("encrypted-data " + dir.file("envelope" + n) + " " + dir.file("encrypted" + n));
    }

    // The file: the insecure header, then the envelope.
    const std::vector<Answer> headers = batch("tarnix2_model.py", dir, headerCommands);
    const std::vector<Answer> envelopes = batch("tarnix_model.py", dir, envelopeCommands);
    std::vector<std::string> signedCommands;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(k);
        for (std::size_t i = 0; i < 3; ++i)
            ASSERT_EQ(headers[3 * k + i].status, 0) << headers[3 * k + i].lines.at(0);
        EXPECT_EQ(readFile(dir.file("insecure" + n)), readFile(dir.file("insecure.model" + n)))
            << "the insecure header is not the model's";
        const std::vector<std::string> &parsed = headers[3 * k + 2].lines;
        EXPECT_EQ(parsed.at(0), "root TarnixAttributes");
        std::vector<std::string> leaves(parsed.begin() + 1, parsed.end());
        for (const auto &[name, value] : c.o.insecure)
            EXPECT_NE(std::find(leaves.begin(), leaves.end(),
                                "UserAttributes." + name + " " + hexOf(c.ours.text.at("insecure:" + name))),
                      leaves.end())
                << "xml.etree reads " << name << " otherwise";
        EXPECT_NE(std::find(leaves.begin(), leaves.end(), "DataID " + hexOf(c.id)), leaves.end());
        // The content, opened by openssl under the known content key.
        ASSERT_EQ(envelopes[k].status, 0);
        ASSERT_TRUE(run(dir, "openssl cms -EncryptedData_decrypt -inform DER -in encrypted" + n + " -secretkey " +
                                 key + " -out clear" + n))
            << "openssl cms -EncryptedData_decrypt";
        if (c.o.sign != Sign::None)
            signedCommands.push_back("signed-data " + dir.file("clear" + n) + " " + dir.file("signed" + n));
    }
    const std::vector<Answer> signedData = batch("tarnix_model.py", dir, signedCommands);
    std::vector<std::string> contentCommands;
    std::size_t s = 0;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(k);
        std::string content = "clear" + n;
        if (c.o.sign != Sign::None) {
            ASSERT_EQ(signedData[s++].status, 0);
            ASSERT_TRUE(run(dir, "openssl cms -verify -inform DER -binary -in signed" + n + " -CAfile '" +
                                     authority.dir().file("root.pem") + "' -purpose any -out verified" + n))
                << "openssl cms -verify under the signer's root";
            content = "verified" + n;
        }
        contentCommands.push_back("split " + dir.file(content) + " " + dir.file("secure" + n) + " " +
                                  dir.file("data" + n));
        contentCommands.push_back(buildCommand("secure", c.id, c.o, c.stamp, dir.file("secure.model" + n)));
        contentCommands.push_back("parse " + dir.file("secure" + n));
    }
    const std::vector<Answer> contents = batch("tarnix2_model.py", dir, contentCommands);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(k);
        for (std::size_t i = 0; i < 3; ++i)
            ASSERT_EQ(contents[3 * k + i].status, 0) << contents[3 * k + i].lines.at(0);
        EXPECT_EQ(readFile(dir.file("data" + n)), c.data) << "the data after the secure header";
        EXPECT_EQ(readFile(dir.file("secure" + n)), readFile(dir.file("secure.model" + n)))
            << "the secure header is not the model's";
        const std::vector<std::string> &parsed = contents[3 * k + 2].lines;
        const std::vector<std::string> leaves(parsed.begin() + 1, parsed.end());
        auto has = [&](const std::string &path, const std::string &value) {
            return std::find(leaves.begin(), leaves.end(), path + " " + hexOf(value)) != leaves.end();
        };
        EXPECT_TRUE(has("DataID", c.id));
        EXPECT_TRUE(has("Version", "2"));
        EXPECT_TRUE(has("CompatibleVersion", "2"));
        EXPECT_TRUE(has("Timestamp", c.stamp));
        for (const char *name : {"FileName", "ContentType", "CharacterSet"}) {
            if (c.ours.status.at(name) == 0) {
                EXPECT_TRUE(has(name, c.ours.text.at(name))) << name;
            }
        }
        for (const auto &[name, value] : c.o.secure)
            EXPECT_TRUE(has(name, c.ours.text.at("secure:" + name))) << name;
        if (c.o.fileName == nullptr && c.o.contentType == nullptr && c.o.characterSet == nullptr &&
            c.o.secure.empty()) {
            EXPECT_EQ(leaves.size(), 4u) << "Version, CompatibleVersion, DataID and Timestamp only";
        }
    }
}

} // namespace
} // namespace tarnix2_layout_test
