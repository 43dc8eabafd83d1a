// zqtk_pairing_tables_test.cpp - the constant tables of the pairing parameter
// sets as the shared library exports them: each member found through dlsym in
// the dynamic symbol table equals the published value of
// tests/data/pairing/tables.txt, each ...Len its number of entries, and each
// set built from the tables carries them.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "unit/zqtk_pairing_support.h"

namespace zqtk_pairing_tables_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

std::vector<unsigned char> unhex(const std::string &h) {
    std::vector<unsigned char> out(h.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(std::stoul(h.substr(2 * i, 2), nullptr, 16));
    return out;
}

class Library {
public:
    Library() : handle_(dlopen(QBR_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    void *handle() const { return handle_; }

private:
    void *handle_;
};

TEST(ZqPairingTables, ExportedMembersEqualThePublishedValues) {
    Library lib;
    ASSERT_NE(lib.handle(), nullptr) << dlerror();
    std::ifstream in(std::filesystem::path(QBR_TEST_DATA_DIR) / "pairing" / "constants.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int members = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::string kind, set, member, value;
        ZkU32 count = 0;
        ls >> kind >> set >> member;
        const std::string name = "zqPairing" + set + member;
        SCOPED_TRACE(name);
        void *data = dlsym(lib.handle(), name.c_str());
        ASSERT_NE(data, nullptr) << name;
        ++members;
        if (kind == "u32") {
            ls >> value;
            EXPECT_EQ(*static_cast<const ZkU32 *>(data), std::stoul(value));
            continue;
        }
        ls >> count >> value;
        const auto *len = static_cast<const ZkU32 *>(dlsym(lib.handle(), (name + "Len").c_str()));
        ASSERT_NE(len, nullptr) << name << "Len";
        const std::vector<unsigned char> want = unhex(value);
        ASSERT_EQ(want.size(), count);
        ASSERT_EQ(*len, count);
        std::vector<unsigned char> got(*len);
        if (kind == "octets") {
            std::memcpy(got.data(), data, *len);
        } else {
            // one octet a word, most significant first
            const auto *words = static_cast<const ZkU32 *>(data);
            for (ZkU32 i = 0; i < *len; ++i) {
                EXPECT_LE(words[i], 255u);
                got[i] = static_cast<unsigned char>(words[i]);
            }
        }
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(members, 4 * 10 + 4 + 4 + 6 + 8);
    // the one coordinate shorter than p
    const auto *len = static_cast<const ZkU32 *>(dlsym(lib.handle(), "zqPairingAES256OptG2Genyc11Len"));
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(*len, 80u);
}

// A built set carries its tables: r and x in the record, the cofactors in
// the groups.
TEST(ZqPairingTables, SetsCarryTheirTables) {
    struct Expect {
        const unsigned char *r;
        ZkU32 rLen;
        const ZkU32 *h2;
        ZkU32 h2Len;
    };
    const Expect expect[] = {
        {zqPairingAES112Optr, zqPairingAES112OptrLen, zqPairingAES112OptG2Cofac, zqPairingAES112OptG2CofacLen},
        {zqPairingAES128Optr, zqPairingAES128OptrLen, zqPairingAES128OptG2Cofac, zqPairingAES128OptG2CofacLen},
        {zqPairingAES256Optr, zqPairingAES256OptrLen, zqPairingAES256OptG2Cofac, zqPairingAES256OptG2CofacLen},
        {zqPairingAES192Optr, zqPairingAES192OptrLen, zqPairingAES192OptG2Cofac, zqPairingAES192OptG2CofacLen},
    };
    Arith ar;
    const auto sets = allSets();
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(sets[i].name);
        PairingSet s(ar, sets[i]);
        Bn r(BN_bin2bn(expect[i].r, static_cast<int>(expect[i].rLen), nullptr));
        EXPECT_TRUE(bnEq(zBn(ar, s->r).get(), r.get()));
        std::vector<unsigned char> h(expect[i].h2Len);
        for (ZkU32 j = 0; j < expect[i].h2Len; ++j)
            h[j] = static_cast<unsigned char>(expect[i].h2[j]);
        Bn h2(BN_bin2bn(h.data(), static_cast<int>(h.size()), nullptr));
        EXPECT_TRUE(bnEq(zBn(ar, s->G2->cofactor).get(), h2.get()));
    }
}

} // namespace
} // namespace zqtk_pairing_tables_test
