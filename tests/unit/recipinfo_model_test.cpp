// The independent model of recipient infos (tests/tools/recipinfo_model.py)
// against the library's identity-based algorithm objects: a content key the
// model wraps into a recipient info opens with the library's decryption
// under a private key the library derives from the district's master
// secret, and a key the library wraps, put into a recipient info by the
// model, is opened by the model with the key it derives itself.  Both sides
// take the identity's DER, as the info's PrintableString carries it, as the
// IBE identity.  The cases are tests/data/recipinfo_model/ibe_cases.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "unit/ibe_derive_support.h"

namespace recipinfo_model_test {
namespace {

using namespace ibederive;
using qbr::test::readDataFile;

std::string modelCommand() { return std::string("python3 ") + QBR_TEST_DATA_DIR + "/../tools/recipinfo_model.py"; }

Bytes golden(const std::string &name) {
    return qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/" + name + ".der");
}

// Runs the model once over commands, one per line, and returns the output
// of each command (the lines before its "end <status>") with its status.
struct ModelRun {
    std::string output;
    int status = -1;
};

std::vector<ModelRun> modelBatch(const std::vector<std::string> &commands) {
    qbr::test::TempFile script;
    std::string text;
    for (const std::string &c : commands)
        text += c + "\n";
    if (!qbr::test::writeFile(script.path(), Bytes(text.begin(), text.end())))
        throw std::runtime_error("cannot write the model's commands");
    std::istringstream lines(qbr::test::runCommand(modelCommand() + " batch " + script.path() + " 2>/dev/null"));
    std::vector<ModelRun> out(1);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("end ", 0) == 0) {
            out.back().status = std::stoi(line.substr(4));
            out.emplace_back();
        } else {
            out.back().output += line + "\n";
        }
    }
    out.pop_back();
    if (out.size() != commands.size())
        throw std::runtime_error("the model answered " + std::to_string(out.size()) + " of " +
                                 std::to_string(commands.size()) + " commands");
    return out;
}

// The "info" lines of the model's decode output.
struct ModelInfo {
    std::string scheme;
    bool strict = false;
    Bytes identity, encryptedKey;
};

std::vector<ModelInfo> infoLines(const std::string &output) {
    std::istringstream lines(output);
    std::vector<ModelInfo> out;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, index, version, strict;
        words >> word;
        if (word != "info")
            continue;
        ModelInfo info;
        std::string identity, key;
        words >> index >> word >> version >> word >> info.scheme >> word >> strict >> word >> identity >> word >> key;
        info.strict = strict == "1";
        info.identity = hexBytes(identity);
        info.encryptedKey = hexBytes(key);
        out.push_back(info);
    }
    return out;
}

std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// How the library makes each scheme's keys and cipher.
struct Scheme {
    std::string name;
    ZkIBEKeyDeriveImpl derive;
    ZkKeyParam publicKey;
    ZkAlgorithmImpl cipher;
};

const Scheme &scheme(const std::string &name) {
    static const Scheme schemes[] = {
        {"bf", ZkIBEKeyDeriveImplBfType1, ZkKeyParamBFType1IBEPublic, ZkAlgorithmImplBFType1IBE},
        {"bf-sha256", ZkIBEKeyDeriveImplBfType1, ZkKeyParamBFType1IBEPublic, ZkAlgorithmImplBFType1IBEwDigest},
        {"bb", ZkIBEKeyDeriveImplBbType1, ZkKeyParamBBType1IBEPublic, ZkAlgorithmImplBBType1IBE},
        {"bbx", ZkIBEKeyDeriveImplBbx, ZkKeyParamBBXPublic, ZkAlgorithmImplBBX},
    };
    for (const Scheme &s : schemes)
        if (s.name == name)
            return s;
    throw std::runtime_error("no scheme " + name);
}

// The library's side of one district: public parameters, parameters with
// the master secret, and the infos its algorithms and derivation take.
struct District {
    Params pub, master;
    ZkBBXAlgorithmInfo digests = allDigests();
    ZkBFType1IBEwDigestInfo sha256{ZkAlgorithmImplSHA256, nullptr};
    void *cipherInfo = nullptr;
    void *deriveInfo = nullptr;
};

District district(const Env &env, const std::string &schemeName, const std::string &modelDistrict) {
    District d;
    if (schemeName == "bbx") {
        const BbxDistrict &x = bbxDistrict(std::stoi(modelDistrict.substr(3)));
        d.pub = bbxPublic(env, x);
        d.master = bbxMaster(env, x);
        d.cipherInfo = &d.digests;
        d.deriveInfo = &d.digests;
    } else if (schemeName == "bb") {
        const BbDistrict b = bbDistrict(modelDistrict);
        d.pub = bbPublic(env, b);
        d.master = bbMaster(env, b);
    } else {
        const BfDistrict f = bfDistrict(modelDistrict);
        d.pub = bfPublic(env, f);
        d.master = bfMaster(env, f);
        if (schemeName == "bf-sha256")
            d.cipherInfo = &d.sha256;
    }
    return d;
}

Alg cipher(const Env &env, const Scheme &s, void *info) {
    ZkAlgorithmObject *made = nullptr;
    if (ZkCreateAlgorithmObject(env.ctx(), s.cipher, info, &made) != 0)
        throw std::runtime_error("cipher: " + env.trail());
    return Alg(made);
}

Bytes contentKey(std::size_t n, unsigned seed) {
    Bytes key(n);
    for (std::size_t i = 0; i < n; ++i)
        key[i] = static_cast<unsigned char>(seed * 31 + i * 7);
    return key;
}

struct Case {
    std::string scheme, district;
    Bytes identity, key;
    std::unique_ptr<qbr::test::TempFile> idFile, modelInfo, libraryInfo, bentInfo;
};

TEST(RecipinfoModel, KeysCrossBetweenModelAndLibrary) {
    Env env;
    qyt::FreshRandom random(env.ctx());
    std::vector<Case> cases;
    for (const auto &line : readDataFile("recipinfo_model/ibe_cases.txt")) {
        const auto &f = line.fields;
        Case c{f[0], f[1], golden(f[2]), contentKey(std::stoul(f[3]), line.lineNumber), {}, {}, {}, {}};
        ASSERT_FALSE(c.identity.empty()) << f[2];
        c.idFile = std::make_unique<qbr::test::TempFile>();
        c.modelInfo = std::make_unique<qbr::test::TempFile>();
        c.libraryInfo = std::make_unique<qbr::test::TempFile>();
        c.bentInfo = std::make_unique<qbr::test::TempFile>();
        ASSERT_TRUE(qbr::test::writeFile(c.idFile->path(), c.identity));
        cases.push_back(std::move(c));
    }
    ASSERT_GE(cases.size(), 4u);

    // The model wraps each key into a recipient info and reads it back.
    std::vector<std::string> commands;
    for (const Case &c : cases) {
        commands.push_back("encode info --identity " + c.idFile->path() + " --scheme " + c.scheme + " --district " +
                           c.district + " --key " + qyt::hexStr(c.key) + " --out " + c.modelInfo->path());
        commands.push_back("decode " + c.modelInfo->path());
    }
    const auto wrapped = modelBatch(commands);

    // The library's derived key opens what the model wrapped; the library
    // wraps the key again, and a changed copy of that, for the model.
    commands.clear();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.scheme + " " + c.district);
        ASSERT_EQ(wrapped[2 * i].status, 0);
        ASSERT_EQ(wrapped[2 * i + 1].status, 0);
        const auto infos = infoLines(wrapped[2 * i + 1].output);
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_TRUE(infos[0].strict);
        EXPECT_EQ(infos[0].scheme, c.scheme);
        EXPECT_EQ(infos[0].identity, c.identity);

        const Scheme &s = scheme(c.scheme);
        District d = district(env, c.scheme, c.district);
        Key privateKey = newKey(env);
        ASSERT_EQ(ZkDeriveIBEKey(s.derive, d.deriveInfo, d.master.get(), random.get(), c.identity.data(),
                                 u32(c.identity.size()), privateKey.get()),
                  0)
            << env.trail();
        Alg alg = cipher(env, s, d.cipherInfo);
        ASSERT_EQ(ZkDecryptInit(alg.get(), privateKey.get()), 0) << env.trail();
        const Bytes &theirs = infos[0].encryptedKey;
        Bytes clear(theirs.size());
        ZkU32 written = 0;
        ASSERT_EQ(ZkDecryptFinal(alg.get(), nullptr, theirs.data(), u32(theirs.size()), clear.data(),
                                 u32(clear.size()), &written),
                  0)
            << env.trail();
        clear.resize(written);
        EXPECT_EQ(qyt::hexStr(clear), qyt::hexStr(c.key));

        Key publicKey = newKey(env);
        ZkIBEPublicKeyInfo pubInfo{d.pub.get(), item(c.identity)};
        ASSERT_EQ(ZkSetKeyParam(publicKey.get(), s.publicKey, &pubInfo), 0) << env.trail();
        ASSERT_EQ(ZkEncryptInit(alg.get(), publicKey.get()), 0) << env.trail();
        ZkU32 needed = 0;
        ASSERT_EQ(ZkEncryptFinal(alg.get(), random.get(), c.key.data(), u32(c.key.size()), nullptr, 0, &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes ours(needed);
        ASSERT_EQ(
            ZkEncryptFinal(alg.get(), random.get(), c.key.data(), u32(c.key.size()), ours.data(), needed, &written),
            0)
            << env.trail();
        ours.resize(written);
        EXPECT_EQ(ours.size(), theirs.size());
        Bytes bent = ours;
        bent[bent.size() / 2] ^= 0x10;
        const std::string head = "encode info --identity " + c.idFile->path() + " --scheme " + c.scheme;
        commands.push_back(head + " --encrypted-key " + qyt::hexStr(ours) + " --out " + c.libraryInfo->path());
        commands.push_back("decrypt-key --district " + c.district + " " + c.libraryInfo->path());
        commands.push_back(head + " --encrypted-key " + qyt::hexStr(bent) + " --out " + c.bentInfo->path());
        commands.push_back("decrypt-key --district " + c.district + " " + c.bentInfo->path());
    }

    // The model opens the library's wrapping with the key it derives from
    // the same master secret, and refuses the changed one.
    const auto opened = modelBatch(commands);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].scheme + " " + cases[i].district);
        EXPECT_EQ(opened[4 * i + 1].status, 0);
        EXPECT_EQ(firstLine(opened[4 * i + 1].output), qyt::hexStr(cases[i].key));
        EXPECT_EQ(opened[4 * i + 3].status, 1);
        EXPECT_EQ(opened[4 * i + 3].output, "");
    }
}

} // namespace
} // namespace recipinfo_model_test
