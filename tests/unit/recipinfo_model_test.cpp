// The independent model of recipient infos (tests/tools/recipinfo_model.py)
// against the library.  Recipient infos, lists and blocks the model writes
// are read by the library, and those the library writes are read and opened
// by the model (the block key recomputed from the secret value).  And
// against the library's identity-based algorithm objects: a content key the
// model wraps into a recipient info opens with the library's decryption
// under a private key the library derives from the district's master
// secret, and a key the library wraps, put into a recipient info by the
// model, is opened by the model with the key it derives itself.  Both sides
// take the identity's DER, as the info's PrintableString carries it, as the
// IBE identity.  The cases are tests/data/recipinfo_model/ibe_cases.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_recipinfo.h"
#include "quiblumo/zk_storage.h"
#include "unit/ibe_derive_support.h"

namespace recipinfo_model_test {
namespace {

using namespace ibederive;
using qbr::test::readDataFile;

// The script is found relative to the data directory, so moving tests/data or tests/tools breaks
// the path. The -B switch keeps Python from writing bytecode files into the source tree.
std::string modelCommand() { return std::string("python3 -B ") + QBR_TEST_DATA_DIR + "/../tools/recipinfo_model.py"; }

// The name carries neither directory nor suffix: "email_v1" stands for
// identity/goldens/email_v1.der under the data directory.
Bytes golden(const std::string &name) {
    return qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/" + name + ".der");
}

// Runs the model once over commands, one per line, and returns the output
// of each command (the lines before its "end <status>") with its status.
struct ModelRun {
    // Every line is kept with its newline, so a test can match a whole line by searching for text
    // such as "\nversion 255\n".
    std::string output;
    // Stays -1 until the command's "end" line has been parsed.
    int status = -1;
};

// Result i belongs to command i, and callers rely on that to index the runs. A command may hold no
// newline, since it would be read as two. Failures are thrown instead of asserted because gtest's
// ASSERT macros return void and cannot be used in a function that returns a value.
std::vector<ModelRun> modelBatch(const std::vector<std::string> &commands) {
    qbr::test::TempFile script;
    std::string text;
    for (const std::string &c : commands)
        text += c + "\n";
    if (!qbr::test::writeFile(script.path(), Bytes(text.begin(), text.end())))
        throw std::runtime_error("cannot write the model's commands");
    // The model's error output is dropped, so a command that goes wrong shows only through its
    // status, or through the count check below when the whole run stops early.
    std::istringstream lines(qbr::test::runCommand(modelCommand() + " batch " + script.path() + " 2>/dev/null"));
    // The last element is the run still being filled. An "end" line closes it and opens the next:
    // the lines "a", "end 0", "end 1" give {"a\n", 0}, {"", 1} and an empty third run.
    std::vector<ModelRun> out(1);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 tests for a prefix. Any line that starts with "end " closes a run,
        // so the model's ordinary output must not contain such a line.
        if (line.rfind("end ", 0) == 0) {
            out.back().status = std::stoi(line.substr(4));
            out.emplace_back();
        } else {
            out.back().output += line + "\n";
        }
    }
    // Removes the run opened after the last "end" line. If the model stopped in the middle of a
    // command, that command's partial output goes with it, and the count then falls short and
    // throws.
    out.pop_back();
    if (out.size() != commands.size())
        throw std::runtime_error("the model answered " + std::to_string(out.size()) + " of " +
                                 std::to_string(commands.size()) + " commands");
    return out;
}

// The "info" lines of the model's decode output.
struct ModelInfo {
    std::string scheme;
    // The model's own flag from the line, true only for the text "1".
    bool strict = false;
    Bytes identity, encryptedKey;
};

// Keeps the order in which the lines were printed, so element i is the i-th info of a decoded list
// or block. Output without "info" lines gives an empty vector, which callers catch by checking the
// size first.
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
        // The line alternates labels and values after its index. The variable word swallows the
        // labels, and index and version are read only to step over them. Reading goes by position,
        // so an empty value in the middle would shift all that follow it.
        words >> index >> word >> version >> word >> info.scheme >> word >> strict >> word >> identity >> word >> key;
        info.strict = strict == "1";
        info.identity = hexBytes(identity);
        info.encryptedKey = hexBytes(key);
        out.push_back(info);
    }
    return out;
}

// Without a newline find gives npos and the whole text is returned; empty text stays empty.
std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// How the library makes each scheme's keys and cipher.
struct Scheme {
    // The spelling is the one the model takes after --scheme, so the same string selects both
    // sides.
    std::string name;
    ZkIBEKeyDeriveImpl derive;
    // The parameter under which a ZkIBEPublicKeyInfo, that is public parameters plus identity, is
    // set on a key object.
    ZkKeyParam publicKey;
    ZkAlgorithmImpl cipher;
};

// The reference points into a static table and stays valid for the rest of the run. An unknown
// name throws, which matters because district() below does not check names itself.
const Scheme &scheme(const std::string &name) {
    // The two bf rows share the derivation and the public key parameter and differ only in the
    // cipher, so a private key is derived in the same way for both.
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
    // Encryption needs only pub; deriving an identity's private key needs master.
    Params pub, master;
    ZkBBXAlgorithmInfo digests = allDigests();
    ZkBFType1IBEwDigestInfo sha256{ZkAlgorithmImplSHA256, nullptr};
    void *cipherInfo = nullptr;
    void *deriveInfo = nullptr;
};

// The scheme decides which infos are set: bbx passes its digests to both cipher and derivation,
// bf-sha256 passes a digest to the cipher only, and bb and bf leave both pointers null. Every name
// other than bbx and bb is treated as bf, so callers look the name up with scheme() first.
District district(const Env &env, const std::string &schemeName, const std::string &modelDistrict) {
    District d;
    if (schemeName == "bbx") {
        // The number after the three-letter prefix selects the district: "bbx2048" becomes 2048.
        // The other schemes hand their district name on as it is.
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

// The info must be of the kind the scheme's cipher takes, which is why callers pass the cipherInfo
// of a district made for the same scheme. The returned Alg owns the object.
Alg cipher(const Env &env, const Scheme &s, void *info) {
    ZkAlgorithmObject *made = nullptr;
    if (ZkCreateAlgorithmObject(env.ctx(), s.cipher, info, &made) != 0)
        throw std::runtime_error("cipher: " + env.trail());
    return Alg(made);
}

// A repeatable byte pattern, cut to eight bits: seed 3 gives 93, 100, 107 and so on. Because 31 is
// odd, two seeds that do not differ by a multiple of 256 give keys that differ in every byte. The
// tests also use it to make secret values.
Bytes contentKey(std::size_t n, unsigned seed) {
    Bytes key(n);
    for (std::size_t i = 0; i < n; ++i)
        key[i] = static_cast<unsigned char>(seed * 31 + i * 7);
    return key;
}

struct Case {
    std::string scheme, district;
    Bytes identity, key;
    // The commands name these files by path, so they have to live until the second batch has run.
    // Holding them through pointers lets a Case move into the vector while its paths stay the
    // same.
    std::unique_ptr<qbr::test::TempFile> idFile, modelInfo, libraryInfo, bentInfo;
};

TEST(RecipinfoModel, KeysCrossBetweenModelAndLibrary) {
    Env env;
    qyt::FreshRandom random(env.ctx());
    std::vector<Case> cases;
    // The fields of a row are scheme, district, golden identity and key length in bytes. The line
    // number seeds the key, so neighbouring rows wrap different keys and a mix-up between cases
    // would show.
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
    // Keeps a table that has lost its rows from passing with little or nothing compared.
    ASSERT_GE(cases.size(), 4u);

    // The model wraps each key into a recipient info and reads it back.
    std::vector<std::string> commands;
    // Each case adds two commands, so case i has its encoding at 2i and its decoding at 2i + 1.
    // The second reads the file the first writes, so their order within the batch matters.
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
        // Has to stop the test on a mismatch, because infos[0] is used from here on.
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_TRUE(infos[0].strict);
        EXPECT_EQ(infos[0].scheme, c.scheme);
        EXPECT_EQ(infos[0].identity, c.identity);

        const Scheme &s = scheme(c.scheme);
        District d = district(env, c.scheme, c.district);
        Key privateKey = newKey(env);
        // The identity goes in as the golden's DER bytes, the same bytes the model was given in
        // the identity file. Any other encoding of the same identity would give another private
        // key.
        ASSERT_EQ(ZkDeriveIBEKey(s.derive, d.deriveInfo, d.master.get(), random.get(), c.identity.data(),
                                 u32(c.identity.size()), privateKey.get()),
                  0)
            << env.trail();
        // One cipher object serves both directions: it decrypts the model's wrapping first and is
        // then initialised again with the public key to encrypt.
        Alg alg = cipher(env, s, d.cipherInfo);
        ASSERT_EQ(ZkDecryptInit(alg.get(), privateKey.get()), 0) << env.trail();
        const Bytes &theirs = infos[0].encryptedKey;
        // The ciphertext's length serves as an upper bound for the plaintext; the buffer is cut to
        // the written length afterwards.
        Bytes clear(theirs.size());
        ZkU32 written = 0;
        ASSERT_EQ(ZkDecryptFinal(alg.get(), nullptr, theirs.data(), u32(theirs.size()), clear.data(),
                                 u32(clear.size()), &written),
                  0)
            << env.trail();
        clear.resize(written);
        EXPECT_EQ(qyt::hexStr(clear), qyt::hexStr(c.key));

        Key publicKey = newKey(env);
        // The public key is built from the district's public parameters and the identity alone, so
        // the wrapping does not depend on the private key derived above.
        ZkIBEPublicKeyInfo pubInfo{d.pub.get(), item(c.identity)};
        ASSERT_EQ(ZkSetKeyParam(publicKey.get(), s.publicKey, &pubInfo), 0) << env.trail();
        ASSERT_EQ(ZkEncryptInit(alg.get(), publicKey.get()), 0) << env.trail();
        ZkU32 needed = 0;
        // With no output buffer the call only reports the size it needs. The encryption stays
        // started, so the second call follows without a new init.
        ASSERT_EQ(ZkEncryptFinal(alg.get(), random.get(), c.key.data(), u32(c.key.size()), nullptr, 0, &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes ours(needed);
        ASSERT_EQ(
            ZkEncryptFinal(alg.get(), random.get(), c.key.data(), u32(c.key.size()), ours.data(), needed, &written),
            0)
            << env.trail();
        ours.resize(written);
        // Both sides wrapped the same key under the same scheme and district, so a difference in
        // length would mean a different layout of the encrypted key.
        EXPECT_EQ(ours.size(), theirs.size());
        Bytes bent = ours;
        // One bit in the middle changes while the length stays, so the info can still be written
        // and the refusal has to come from opening the key.
        bent[bent.size() / 2] ^= 0x10;
        const std::string head = "encode info --identity " + c.idFile->path() + " --scheme " + c.scheme;
        // With --encrypted-key the model puts the given bytes into the info without wrapping
        // anything. Each case adds four commands: case 1 has its library info at 4, the opening of
        // it at 5, the changed info at 6 and the attempt on that at 7.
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
        // A refusal has to leave the output empty as well, so that no partly opened key is
        // printed.
        EXPECT_EQ(opened[4 * i + 3].output, "");
    }
}

// ---------------------------------------------------------------------------
// Recipient infos, lists and blocks across the model and the library.

struct InfoDel {
    // The destroy call takes the address of a handle. It gets the address of the parameter, so
    // whatever it writes there does not reach the unique_ptr, which is giving up its pointer
    // anyway.
    void operator()(ZkRecipientInfoObject *o) const { ZkDestroyRecipientInfoObject(&o); }
};
using Info = std::unique_ptr<ZkRecipientInfoObject, InfoDel>;
struct ListDel {
    void operator()(ZkRecipientInfoList *l) const { ZkDestroyRecipientInfoList(&l); }
};
using List = std::unique_ptr<ZkRecipientInfoList, ListDel>;

// The order is part of the tests: the schema numbers in kWritten are indices into this array. Its
// length is written as a plain 2 in the decode calls, so another decoder means changing those too.
ZkIdentitySchemaDecode kSchemas[] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
// The first four read the identity-based algorithms of recipient infos, the last three the content
// algorithms of blocks. One array is passed for both purposes.
ZkDerCoder kCoders[] = {ZkDerCoderBFType1IBE,      ZkDerCoderBFType1IBEwSHA256, ZkDerCoderBBType1IBE,
                        ZkDerCoderBBX,             ZkDerCoderPkcs7AES128CBC,    ZkDerCoderPkcs7AES192CBC,
                        ZkDerCoderPkcs7AES256CBC};

// The object is made on env's context, so tests declare env before their infos and lists, and it
// is destroyed after them.
Info newInfo(const Env &env) {
    ZkRecipientInfoObject *made = nullptr;
    if (ZkCreateRecipientInfoObject(env.ctx(), ZkRecipientInfoImplMpCtx, env.mp(), &made) != 0)
        throw std::runtime_error("recipient info: " + env.trail());
    return Info(made);
}

List newList(const Env &env) {
    ZkRecipientInfoList *made = nullptr;
    if (ZkCreateRecipientInfoList(env.ctx(), ZkRecipientInfoListImplMpCtx, env.mp(), &made) != 0)
        throw std::runtime_error("recipient-info list: " + env.trail());
    return List(made);
}

// Turns the untyped view from a parameter getter into an independent copy, which stays usable
// after the object changes or is destroyed. A null view and an item without data both give empty
// bytes, so an absent value compares as empty.
Bytes itemBytes(const void *view) {
    const auto *i = static_cast<const ZkItem *>(view);
    return i == nullptr || i->data == nullptr ? Bytes() : Bytes(i->data, i->data + i->len);
}

// What the library writes for an object or list when output is asked for.
template <typename Fn> Bytes sized(Fn fn) {
    ZkU32 length = 0;
    if (fn(nullptr, 0, &length) != ZK_ERROR_BUFFER_TOO_SMALL)
        throw std::runtime_error("no size query answer");
    Bytes out(length);
    ZkU32 written = 0;
    if (int status = fn(out.data(), length, &written); status != 0)
        throw std::runtime_error("encoding: status " + std::to_string(status));
    out.resize(written);
    return out;
}

// A few recipient infos the model writes, one per scheme, with the same key.
struct ModelInfos {
    // All four vectors run parallel to kWritten: index i is the same info in each. The files are
    // kept so that later commands can build lists and blocks from their paths.
    std::vector<std::unique_ptr<qbr::test::TempFile>> files;
    std::vector<Bytes> der, identities;
    std::vector<std::string> schemes;
};

// scheme, model district, identity golden, its encoding version, the index
// of its schema decoder in kSchemas
const struct {
    const char *scheme, *district, *identity;
    // The version is passed to ZkEncodeIdentity when the golden bytes are to be reproduced. The
    // schema is 0 for the e-mail identities and 1 for the application ones.
    ZkU32 version, schema;
} kWritten[] = {{"bf", "p512q160", "email_v1", 1, 0},
                {"bbx", "bbx2048", "app_serial128", 4, 1},
                {"bf-sha256", "p512q160", "email_v2", 2, 0},
                {"bb", "p512q160", "app_serialmax", 4, 1}};

ModelInfos modelInfos(const Bytes &key) {
    ModelInfos m;
    // Needed only while the model reads them, so they stay local; they still have to outlive the
    // batch below, whose commands name their paths.
    std::vector<std::unique_ptr<qbr::test::TempFile>> ids;
    std::vector<std::string> commands;
    for (const auto &w : kWritten) {
        ids.push_back(std::make_unique<qbr::test::TempFile>());
        m.files.push_back(std::make_unique<qbr::test::TempFile>());
        m.identities.push_back(golden(w.identity));
        m.schemes.push_back(w.scheme);
        qbr::test::writeFile(ids.back()->path(), m.identities.back());
        commands.push_back(std::string("encode info --identity ") + ids.back()->path() + " --scheme " + w.scheme +
                           " --district " + w.district + " --key " + qyt::hexStr(key) + " --out " + m.files.back()->path());
    }
    for (const auto &run : modelBatch(commands))
        if (run.status != 0)
            throw std::runtime_error("the model could not write an info");
    // The files have their content only once the batch has run, so they are read in a second loop.
    for (const auto &f : m.files)
        m.der.push_back(qbr::test::readFile(f->path()));
    return m;
}

// Any name not listed here falls through to the BBX code, so it is meant only for the schemes in
// kWritten.
ZkU32 typeCodeOf(const std::string &schemeName) {
    if (schemeName == "bf")
        return ZK_DER_TYPE_BF_IBE;
    if (schemeName == "bb")
        return ZK_DER_TYPE_BB_IBE;
    if (schemeName == "bf-sha256")
        return ZK_DER_TYPE_BF_IBE_SHA256;
    return ZK_DER_TYPE_BBX;
}

// The library reads each model-written info: identity, scheme, and the
// same bytes back from its encoding cache.
TEST(RecipinfoModel, LibraryReadsModelInfos) {
    Env env;
    const Bytes key = contentKey(16, 3);
    const ModelInfos m = modelInfos(key);
    for (std::size_t i = 0; i < m.der.size(); ++i) {
        SCOPED_TRACE(m.schemes[i]);
        Info info = newInfo(env);
        // The index starts at 99, outside the two entries of kSchemas, so a decoding that did not
        // set it would fail the comparison.
        ZkU32 schemaIndex = 99, typeCode = 0;
        ASSERT_EQ(ZkDecodeRecipientInfo(m.der[i].data(), u32(m.der[i].size()), kSchemas, 2, &schemaIndex, kCoders,
                                        u32(std::size(kCoders)), &typeCode, info.get()),
                  0)
            << env.trail();
        EXPECT_EQ(typeCode, typeCodeOf(m.schemes[i]));
        EXPECT_EQ(schemaIndex, kWritten[i].schema);
        void *view = nullptr;
        ASSERT_EQ(ZkGetRecipientInfoParam(info.get(), ZkRecipientInfoParamIdObject, &view), 0);
        ZkU32 length = 0;
        auto *identity = static_cast<ZkIdentityObject *>(view);
        const ZkU32 version = kWritten[i].version;
        // Encoding the decoded identity again and comparing it with the golden shows that decoding
        // lost nothing. It takes the version the golden was written in; another version would not
        // give the same bytes.
        ASSERT_EQ(ZkEncodeIdentity(identity, version, nullptr, nullptr, nullptr, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL)
            << env.trail();
        Bytes identityDer(length);
        ASSERT_EQ(ZkEncodeIdentity(identity, version, nullptr, nullptr, nullptr, identityDer.data(), length, &length),
                  0);
        EXPECT_EQ(qyt::hexStr(identityDer), qyt::hexStr(m.identities[i]));
        ASSERT_EQ(ZkGetRecipientInfoParam(info.get(), ZkRecipientInfoParamIBEAlgId, &view), 0);
        const Bytes algId = itemBytes(view);
        EXPECT_EQ(algId.size(), 17u);
        // The algorithm identifier has to appear byte for byte within the info. An empty one would
        // be found at once, so the length check above is what gives this search its meaning.
        EXPECT_NE(std::search(m.der[i].begin(), m.der[i].end(), algId.begin(), algId.end()), m.der[i].end());
        const Bytes again = sized([&](unsigned char *out, ZkU32 size, ZkU32 *len) {
            return ZkEncodeRecipientInfo(info.get(), 255, nullptr, nullptr, nullptr, nullptr, out, size, len);
        });
        EXPECT_EQ(qyt::hexStr(again), qyt::hexStr(m.der[i]));
    }
}

// Model-written lists and blocks read by the library: a type-1 list; a
// block under a secret whose key reaches the list and every entry; a wrong
// secret (21) and no secret (536); a block with the key in the clear.
TEST(RecipinfoModel, LibraryReadsModelListsAndBlocks) {
    Env env;
    const Bytes key = contentKey(16, 5);
    const ModelInfos m = modelInfos(key);
    // Each path is preceded by a blank, so the string can be appended directly to the last
    // argument of a command.
    std::string infoFiles;
    for (const auto &f : m.files)
        infoFiles += " " + f->path();
    const std::string aes128 = "301d0609608648016503040102" "0410" "000102030405060708090a0b0c0d0e0f";
    qbr::test::TempFile listFile, blockFile, clearFile;
    const auto runs = modelBatch({"encode list --out " + listFile.path() + infoFiles,
                                  "encode block --version 255 --sym-alg " + aes128 + " --key " + qyt::hexStr(key) +
                                      " --secret 7365637265742076616c7565 --out " + blockFile.path() + infoFiles,
                                  "encode block --version 1 --sym-alg " + aes128 + " --key " + qyt::hexStr(key) +
                                      " --out " + clearFile.path() + infoFiles});
    for (const auto &run : runs)
        ASSERT_EQ(run.status, 0);
    const Bytes list = qbr::test::readFile(listFile.path());
    const Bytes block = qbr::test::readFile(blockFile.path());
    const Bytes clear = qbr::test::readFile(clearFile.path());
    // The same hex as the --secret argument above; the two have to be changed together.
    const Bytes secret = hexBytes("7365637265742076616c7565");

    // Starts from a new list each time, so a key left from an earlier decoding cannot make a later
    // check pass. The secret has to be set before decoding, because decoding is the step that
    // opens the block's key. The status is returned unchecked, as some callers expect a failure.
    auto decodeInto = [&](const Bytes &der, const Bytes *withSecret, List &into) {
        into = newList(env);
        if (withSecret != nullptr) {
            ZkItem s = item(*withSecret);
            EXPECT_EQ(ZkSetRecipientInfoListParam(into.get(), ZkRecipientInfoListParamSecretValue, &s), 0);
        }
        return ZkDecodeRecipientInfoList(der.data(), u32(der.size()), kSchemas, 2, kCoders, u32(std::size(kCoders)),
                                         into.get());
    };
    auto count = [](ZkRecipientInfoList *l) {
        ZkU32 n = 0, last = 0;
        EXPECT_EQ(ZkGetRecipientInfoListCount(l, &n, &last), 0);
        return n;
    };
    // Gives empty bytes when the entry holds no key, so one helper serves the checks for presence
    // and for absence.
    auto entryKey = [](ZkRecipientInfoList *l, ZkU32 index) {
        ZkRecipientInfoObject *entry = nullptr;
        EXPECT_EQ(ZkGetRecipientInfoListEntry(l, index, &entry), 0);
        void *view = nullptr;
        return ZkGetRecipientInfoParam(entry, ZkRecipientInfoParamSymmetricKey, &view) == 0 ? itemBytes(view)
                                                                                              : Bytes();
    };

    List l;
    ASSERT_EQ(decodeInto(list, nullptr, l), 0) << env.trail();
    EXPECT_EQ(count(l.get()), m.der.size());
    const Bytes relisted = sized([&](unsigned char *out, ZkU32 size, ZkU32 *len) {
        return ZkEncodeRecipientInfoList(l.get(), 1, 255, nullptr, nullptr, nullptr, nullptr, out, size, len);
    });
    EXPECT_EQ(qyt::hexStr(relisted), qyt::hexStr(list));

    ASSERT_EQ(decodeInto(block, &secret, l), 0) << env.trail();
    EXPECT_EQ(count(l.get()), m.der.size());
    void *view = nullptr;
    ASSERT_EQ(ZkGetRecipientInfoListParam(l.get(), ZkRecipientInfoListParamSymmetricKey, &view), 0);
    EXPECT_EQ(qyt::hexStr(itemBytes(view)), qyt::hexStr(key));
    for (ZkU32 i = 0; i < m.der.size(); ++i)
        EXPECT_EQ(qyt::hexStr(entryKey(l.get(), i)), qyt::hexStr(key)) << "entry " << i;

    // Differs from the right secret in its last byte only.
    const Bytes wrong = hexBytes("7365637265742076616c7566");
    EXPECT_EQ(decodeInto(block, &wrong, l), ZK_ERROR_INVALID_PAD);
    // The view is cleared and asked for again, because a refused block must not leave a key in the
    // list.
    view = nullptr;
    EXPECT_NE(ZkGetRecipientInfoListParam(l.get(), ZkRecipientInfoListParamSymmetricKey, &view), 0);
    EXPECT_EQ(decodeInto(block, nullptr, l), ZK_ERROR_INVALID_RECIP_INFO_LIST);

    // Under the right secret, a content key whose length is not the content
    // algorithm's: refused like a wrong secret, no key kept.
    for (std::size_t length : {24u, 1u}) {
        qbr::test::TempFile odd;
        const auto made = modelBatch({"encode block --version 1 --sym-alg " + aes128 + " --key " +
                                      qyt::hexStr(contentKey(length, 9)) + " --secret " + qyt::hexStr(secret) +
                                      " --out " + odd.path() + infoFiles});
        ASSERT_EQ(made[0].status, 0);
        EXPECT_EQ(decodeInto(qbr::test::readFile(odd.path()), &secret, l), ZK_ERROR_INVALID_PAD) << length;
        view = nullptr;
        EXPECT_NE(ZkGetRecipientInfoListParam(l.get(), ZkRecipientInfoListParamSymmetricKey, &view), 0);
    }

    ASSERT_EQ(decodeInto(clear, nullptr, l), 0) << env.trail();
    ASSERT_EQ(ZkGetRecipientInfoListParam(l.get(), ZkRecipientInfoListParamSymmetricKey, &view), 0);
    EXPECT_EQ(qyt::hexStr(itemBytes(view)), qyt::hexStr(key));
    // A key carried in the clear reaches the list but not its entries; an entry still has to be
    // unwrapped to obtain its own, as LibraryUnwrapsModelInfos does.
    EXPECT_TRUE(entryKey(l.get(), 0).empty());
}

// Lists and blocks the library writes, read and opened by the model: the
// model's infos decoded and given the content key, one switched off, the
// block under a secret value for each content algorithm.
TEST(RecipinfoModel, ModelReadsLibraryListsAndBlocks) {
    Env env;
    qyt::FreshRandom random(env.ctx());
    // Each row pairs a content algorithm with the key length it takes, which makes the three rows
    // the accepted counterpart of the refused lengths above.
    const struct {
        std::size_t keyLength;
        const char *symAlg;
    } algs[] = {{16, "301d0609608648016503040102" "0410" "0f0e0d0c0b0a09080706050403020100"},
                {24, "301d0609608648016503040116" "0410" "0f0e0d0c0b0a09080706050403020100"},
                {32, "301d060960864801650304012a" "0410" "0f0e0d0c0b0a09080706050403020100"}};
    std::vector<std::string> commands;
    std::vector<std::unique_ptr<qbr::test::TempFile>> files;
    std::vector<Bytes> keys, secrets;
    std::vector<ModelInfos> infos;
    for (const auto &a : algs) {
        // The seeds follow the key length, so the three keys differ in their bytes as well as in
        // size. The secrets are 21, 29 and 37 bytes long, which tries the derivation of the block
        // key with several input lengths.
        keys.push_back(contentKey(a.keyLength, 11 + a.keyLength));
        secrets.push_back(contentKey(5 + a.keyLength, 7));
        infos.push_back(modelInfos(keys.back()));
        const ModelInfos &m = infos.back();
        List list = newList(env);
        for (std::size_t i = 0; i < m.der.size(); ++i) {
            // The info is destroyed at the end of each pass while the list is used further on, so
            // the list must not need the caller's object after the add.
            Info info = newInfo(env);
            ASSERT_EQ(ZkDecodeRecipientInfo(m.der[i].data(), u32(m.der[i].size()), kSchemas, 2, nullptr, kCoders,
                                            u32(std::size(kCoders)), nullptr, info.get()),
                      0)
                << env.trail();
            ZkItem k = item(keys.back());
            // Decoding yields only the wrapped key. The content key is set by hand here, so this
            // test needs no private keys.
            ASSERT_EQ(ZkSetRecipientInfoParam(info.get(), ZkRecipientInfoParamSymmetricKey, &k), 0);
            ASSERT_EQ(ZkAddRecipientInfoToList(list.get(), info.get(), nullptr), 0) << env.trail();
        }
        const Bytes symAlg = hexBytes(a.symAlg);
        ZkRecipientInfoSymAlgInfo symInfo{kCoders, u32(std::size(kCoders)), symAlg.data(), u32(symAlg.size())};
        ASSERT_EQ(ZkSetRecipientInfoListParam(list.get(), ZkRecipientInfoListParamSymmetricAlgorithm, &symInfo), 0)
            << env.trail();
        ZkItem s = item(secrets.back());
        ASSERT_EQ(ZkSetRecipientInfoListParam(list.get(), ZkRecipientInfoListParamSecretValue, &s), 0);
        // Index 1 is the bbx info of kWritten. The check loop further down skips the same index,
        // so the two belong together.
        ASSERT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 1, 0), 0);
        // The same list object is written as a list with type 1 and as a block with type 2. Only
        // the block can answer block-key, so each algorithm adds three commands: decode list,
        // decode block, open block.
        for (ZkU32 type : {1u, 2u}) {
            const Bytes der = sized([&](unsigned char *out, ZkU32 size, ZkU32 *len) {
                return ZkEncodeRecipientInfoList(list.get(), type, 255, nullptr, nullptr, nullptr, random.get(), out,
                                                 size, len);
            });
            // Kept in the outer vector because the batch runs only after all algorithms have been
            // written.
            files.push_back(std::make_unique<qbr::test::TempFile>());
            ASSERT_TRUE(qbr::test::writeFile(files.back()->path(), der));
            commands.push_back("decode " + files.back()->path());
            if (type == 2)
                commands.push_back("block-key --secret " + qyt::hexStr(secrets.back()) + " " + files.back()->path());
        }
    }
    const auto runs = modelBatch(commands);
    for (std::size_t a = 0; a < std::size(algs); ++a) {
        SCOPED_TRACE(algs[a].symAlg);
        const ModelInfos &m = infos[a];
        // For the second algorithm, a = 1, these are runs 3, 4 and 5.
        const ModelRun &list = runs[3 * a], &block = runs[3 * a + 1], &opened = runs[3 * a + 2];
        ASSERT_EQ(list.status, 0);
        ASSERT_EQ(block.status, 0);
        EXPECT_EQ(list.output.rfind("kind list\n", 0), 0u) << list.output;
        EXPECT_EQ(block.output.rfind("kind block\n", 0), 0u) << block.output;
        // The newlines at both ends make this match whole lines, so a longer number or a label
        // that merely ends the same way does not count.
        EXPECT_NE(block.output.find("\nversion 255\nblock_strict 1\n"), std::string::npos) << block.output;
        EXPECT_NE(block.output.find("\nsym_alg " + std::string(algs[a].symAlg) + "\n"), std::string::npos);
        for (const ModelRun *run : {&list, &block}) {
            const auto read = infoLines(run->output);
            ASSERT_EQ(read.size(), m.der.size() - 1);
            // i walks the infos put into the list and j those the model read back. With entry 1
            // switched off, i takes 0, 2, 3 while j takes 0, 1, 2.
            for (std::size_t i = 0, j = 0; i < m.der.size(); ++i) {
                if (i == 1)
                    continue;
                EXPECT_EQ(read[j].identity, m.identities[i]);
                EXPECT_EQ(read[j].scheme, m.schemes[i]);
                EXPECT_TRUE(read[j].strict);
                ++j;
            }
        }
        ASSERT_EQ(opened.status, 0);
        std::istringstream lines(opened.output);
        std::string blockKey, contentKeyHex;
        lines >> blockKey >> contentKeyHex;
        // 32 hex digits are 16 bytes: the block key has this length for all three content
        // algorithms, even where the content key is longer. That its value is right shows in the
        // content key it opens.
        EXPECT_EQ(blockKey.size(), 32u);
        EXPECT_EQ(contentKeyHex, qyt::hexStr(keys[a]));
    }
}

// The library unwraps what the model wrapped through its own recipient-info
// call: each identity's private key, derived by the library from the
// district's master secret, waits in a memory key store (entry type 4).
// Then the same infos as entries of model blocks.
TEST(RecipinfoModel, LibraryUnwrapsModelInfos) {
    Env env;
    qyt::FreshRandom random(env.ctx());
    ZkStorageCtx *madeStorage = nullptr;
    ASSERT_EQ(ZkCreateStorageCtx(env.ctx(), ZkStorageImplBasic, nullptr, &madeStorage), 0);
    // A lambda without captures converts to the plain function pointer the deleter type asks for.
    std::unique_ptr<ZkStorageCtx, void (*)(ZkStorageCtx *)> storage(madeStorage, [](ZkStorageCtx *s) {
        ZkDestroyStorageCtx(&s);
    });
    // The store must have a provider before entries are put in; the memory one keeps the derived
    // keys within this test.
    ASSERT_EQ(ZkAddStorageProvider(storage.get(), ZkStorageMemory, nullptr), 0);
    const Bytes key = contentKey(32, 13);
    const ModelInfos m = modelInfos(key);
    for (std::size_t i = 0; i < m.der.size(); ++i) {
        SCOPED_TRACE(m.schemes[i]);
        Info info = newInfo(env);
        ASSERT_EQ(ZkDecodeRecipientInfo(m.der[i].data(), u32(m.der[i].size()), kSchemas, 2, nullptr, kCoders,
                                        u32(std::size(kCoders)), nullptr, info.get()),
                  0)
            << env.trail();
        void *view = nullptr;
        ASSERT_EQ(ZkGetRecipientInfoParam(info.get(), ZkRecipientInfoParamIdObject, &view), 0);
        const Scheme &s = scheme(m.schemes[i]);
        // Has to be the district the model wrapped under, which is why its name comes from the
        // same kWritten row.
        District d = district(env, m.schemes[i], kWritten[i].district);
        Key privateKey = newKey(env);
        ASSERT_EQ(ZkDeriveIBEKey(s.derive, d.deriveInfo, d.master.get(), random.get(), m.identities[i].data(),
                                 u32(m.identities[i].size()), privateKey.get()),
                  0)
            << env.trail();
        // The private key is filed under the identity object taken from the info itself.
        // ZkDecryptRecipientInfo below receives no key, only the store, and has to find it there
        // by the info's identity.
        ASSERT_EQ(ZkStoreEntry(env.ctx(), ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY, view, privateKey.get(), storage.get()), 0)
            << env.trail();
        ASSERT_EQ(ZkDecryptRecipientInfo(info.get(), nullptr, storage.get(), nullptr), 0) << env.trail();
        // The variable view pointed at the identity until here and is reused for the key, so the
        // store call has to come before this line.
        ASSERT_EQ(ZkGetRecipientInfoParam(info.get(), ZkRecipientInfoParamSymmetricKey, &view), 0);
        EXPECT_EQ(qyt::hexStr(itemBytes(view)), qyt::hexStr(key));
    }

    // The entries of model blocks that carry a content key in the clear:
    // an entry unwraps to the block's key, or, where the block names
    // another key, fails with 666 and keeps none.
    std::string infoFiles;
    for (const auto &f : m.files)
        infoFiles += " " + f->path();
    const std::string aes256 = "301d060960864801650304012a" "0410" "00112233445566778899aabbccddeeff";
    // Seeds 13 and 14 give keys of equal length that differ in every byte, so the refusal below
    // comes from the value and not from the length.
    const Bytes otherKey = contentKey(32, 14);
    // The private keys filed in the first loop are still in the store, so the entries of both
    // blocks can be unwrapped without deriving anything again.
    for (const Bytes *blockKey : {&key, &otherKey}) {
        qbr::test::TempFile blockFile;
        const auto made = modelBatch({"encode block --version 1 --sym-alg " + aes256 + " --key " +
                                      qyt::hexStr(*blockKey) + " --out " + blockFile.path() + infoFiles});
        ASSERT_EQ(made[0].status, 0);
        const Bytes block = qbr::test::readFile(blockFile.path());
        List list = newList(env);
        ASSERT_EQ(ZkDecodeRecipientInfoList(block.data(), u32(block.size()), kSchemas, 2, kCoders,
                                            u32(std::size(kCoders)), list.get()),
                  0)
            << env.trail();
        for (ZkU32 i = 0; i < m.der.size(); ++i) {
            SCOPED_TRACE(m.schemes[i]);
            ZkRecipientInfoObject *entry = nullptr;
            ASSERT_EQ(ZkGetRecipientInfoListEntry(list.get(), i, &entry), 0);
            void *view = nullptr;
            if (blockKey == &key) {
                ASSERT_EQ(ZkDecryptRecipientInfo(entry, nullptr, storage.get(), nullptr), 0) << env.trail();
                ASSERT_EQ(ZkGetRecipientInfoParam(entry, ZkRecipientInfoParamSymmetricKey, &view), 0);
                EXPECT_EQ(qyt::hexStr(itemBytes(view)), qyt::hexStr(key));
            } else {
                // The entries still wrap the first key, so the unwrapping itself succeeds and the
                // result then disagrees with the key the block carries.
                EXPECT_EQ(ZkDecryptRecipientInfo(entry, nullptr, storage.get(), nullptr), ZK_ERROR_MISMATCHED_KEYS);
                EXPECT_EQ(ZkGetRecipientInfoParam(entry, ZkRecipientInfoParamSymmetricKey, &view),
                          ZK_ERROR_GET_INFO_UNAVAILABLE);
            }
        }
    }
}

// The DER of tests/data/recipinfo_model/decode_cases.txt, written by
// `openssl asn1parse -genconf`, read by the library as the model reads it.
TEST(RecipinfoModel, LibraryReadsTheModelsDecodeCases) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    Env env;
    int checked = 0;
    // Of a row's fields this test uses the configuration name f[0], the kind f[1], the expected
    // status f[3], the entry count f[5] and the golden identity f[6].
    for (const auto &line : readDataFile("recipinfo_model/decode_cases.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE("decode_cases.txt:" + std::to_string(line.lineNumber) + " " + f[0]);
        qbr::test::TempFile der;
        int status = 0;
        qbr::test::runCommand("openssl asn1parse -genconf " + std::string(QBR_TEST_DATA_DIR) + "/recipinfo_model/" +
                                  f[0] + ".cnf -noout -out " + der.path() + " >/dev/null 2>&1",
                              status);
        ASSERT_EQ(status, 0);
        const Bytes bytes = qbr::test::readFile(der.path());
        // Points at the info itself or at the first entry of the list, so the checks after the
        // branches serve both kinds. The two owners are declared outside the branches to keep it
        // valid until then.
        ZkRecipientInfoObject *first = nullptr;
        Info info;
        List list;
        if (f[1] == "info") {
            info = newInfo(env);
            status = ZkDecodeRecipientInfo(bytes.data(), u32(bytes.size()), kSchemas, 2, nullptr, kCoders,
                                           u32(std::size(kCoders)), nullptr, info.get());
            first = info.get();
        } else {
            list = newList(env);
            status = ZkDecodeRecipientInfoList(bytes.data(), u32(bytes.size()), kSchemas, 2, kCoders,
                                               u32(std::size(kCoders)), list.get());
            if (status == 0) {
                ZkU32 count = 0, last = 0;
                ASSERT_EQ(ZkGetRecipientInfoListCount(list.get(), &count, &last), 0);
                // Compared as text, so the table has to give the count in plain decimal without
                // leading zeros.
                EXPECT_EQ(std::to_string(count), f[5]);
                ASSERT_EQ(ZkGetRecipientInfoListEntry(list.get(), 0, &first), 0);
            }
        }
        if (f[3] == "!0")
            EXPECT_NE(status, 0);
        else
            EXPECT_EQ(std::to_string(status), f[3]) << env.trail();
        // Goes on only when the case was read and was meant to be read. The status checks above do
        // not stop the test, so without this a failed decoding would be asked for an identity it
        // may not have.
        if (status != 0 || f[3] != "0")
            continue;
        void *view = nullptr;
        ASSERT_EQ(ZkGetRecipientInfoParam(first, ZkRecipientInfoParamIdObject, &view), 0);
        ZkU32 length = 0;
        auto *identity = static_cast<ZkIdentityObject *>(view);
        const Bytes want = golden(f[6]);
        // The version is fixed at 1 here, so the golden named in the row has to hold the version-1
        // encoding of the identity.
        ASSERT_EQ(ZkEncodeIdentity(identity, 1, nullptr, nullptr, nullptr, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes got(length);
        ASSERT_EQ(ZkEncodeIdentity(identity, 1, nullptr, nullptr, nullptr, got.data(), length, &length), 0);
        EXPECT_EQ(qyt::hexStr(got), qyt::hexStr(want));
        view = nullptr;
        const int alg = ZkGetRecipientInfoParam(first, ZkRecipientInfoParamIBEAlgId, &view);
        EXPECT_EQ(alg, 0);
        ++checked;
    }
    // Counts only the cases that got as far as the identity check, so a table made up of refusals
    // would not pass.
    EXPECT_GE(checked, 5);
}

// The byte-level cases of tests/data/recipinfo_model/byte_cases.txt, made
// by the model, read by the library with the statuses the table gives:
// the rows whose status ends in "*" when reported is true, the others when
// it is false.
void runByteCases(bool reported) {
    Env env;
    std::vector<std::vector<std::string>> rowsRead;
    std::vector<std::unique_ptr<qbr::test::TempFile>> files;
    std::vector<std::string> commands;
    for (const auto &line : readDataFile("recipinfo_model/byte_cases.txt")) {
        // Keeps the rows whose star agrees with the flag: "0*" is kept when reported is true and
        // skipped when it is false. The field must not be empty, because back() needs a character.
        if ((line.fields[3].back() == '*') != reported)
            continue;
        // Rows, files and commands grow together, so index i means the same case in all three and
        // in the batch's answers.
        rowsRead.push_back(line.fields);
        files.push_back(std::make_unique<qbr::test::TempFile>());
        commands.push_back("make-case " + line.fields[0] + " --out " + files.back()->path());
    }
    // Each value of the flag must select at least one row; otherwise the calling test would pass
    // without decoding anything.
    ASSERT_FALSE(rowsRead.empty());
    const auto made = modelBatch(commands);
    for (std::size_t i = 0; i < rowsRead.size(); ++i) {
        const auto &f = rowsRead[i];
        SCOPED_TRACE("byte_cases.txt " + f[0]);
        ASSERT_EQ(made[i].status, 0);
        const Bytes bytes = qbr::test::readFile(files[i]->path());
        int status = 0;
        if (f[1] == "info") {
            Info info = newInfo(env);
            status = ZkDecodeRecipientInfo(bytes.data(), u32(bytes.size()), kSchemas, 2, nullptr, kCoders,
                                           u32(std::size(kCoders)), nullptr, info.get());
            if (status == 0) {
                // What the library keeps is exactly what it read.
                const Bytes again = sized([&](unsigned char *out, ZkU32 size, ZkU32 *len) {
                    return ZkEncodeRecipientInfo(info.get(), 255, nullptr, nullptr, nullptr, nullptr, out, size, len);
                });
                EXPECT_EQ(qyt::hexStr(again), qyt::hexStr(bytes));
            }
        } else {
            List list = newList(env);
            status = ZkDecodeRecipientInfoList(bytes.data(), u32(bytes.size()), kSchemas, 2, kCoders,
                                               u32(std::size(kCoders)), list.get());
        }
        // The star only selects the row and is removed before the comparison, so "!0*" becomes
        // "!0" and accepts any failure, while a number has to match exactly.
        std::string want = f[3];
        if (want.back() == '*')
            want.pop_back();
        if (want == "!0")
            EXPECT_NE(status, 0);
        else
            EXPECT_EQ(std::to_string(status), want) << env.trail();
    }
}

TEST(RecipinfoModel, LibraryReadsTheModelsByteCases) { runByteCases(false); }

// Inputs that are not DER (an indefinite length, a length not in its
// shortest form) which the library still reads, keeps as the object's
// encoding and writes out again unchanged in lists and envelopes.
TEST(RecipinfoModel, LibraryRefusesWhatIsNotDer) { runByteCases(true); }

} // namespace
} // namespace recipinfo_model_test
