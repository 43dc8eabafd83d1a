// memstore_replay_test.cpp - replays the memory-store sequences of
// tests/data/memstore/*.txt (format: tests/data/memstore/FORMAT.md) against
// one memory-store link, with names and records given as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/storage/memstore.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/time/clock_seam.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_storage.h"
#include "support/test_context.h"

namespace {

using qbr::test::TestContext;

// What the runner hands the store: a name (the reference) or a record (the
// entry).  A record standing in for the reference (types 2 and 11 name the
// district their entry carries) names nothing.
struct Token {
    bool isName;
    std::string text;
};

std::string expand(const std::string &token) {
    if (token.size() < 2 || token[0] != '@')
        return token;
    const auto colon = token.find(':');
    const unsigned long count = std::stoul(token.substr(1, colon - 1));
    const std::string unit = token.substr(colon + 1);
    std::string out;
    out.reserve(unit.size() * count);
    for (unsigned long i = 0; i < count; ++i)
        out += unit;
    return out;
}

int copyOut(ZkStorageCtx *link, const std::string &text, unsigned char **out, std::uint32_t *length) {
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(link->header.libCtx->memory, static_cast<std::uint32_t>(text.size()) + 1, 0, __func__, __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = 0;
    *out = block;
    *length = static_cast<std::uint32_t>(text.size());
    return 0;
}

int textArrays(ZkStorageCtx *link, std::uint32_t, void *reference, void *entry, const unsigned char *, std::uint32_t,
               std::uint32_t, unsigned char **key, std::uint32_t *keyLength, unsigned char **value,
               std::uint32_t *valueLength) {
    if (key != nullptr)
        *key = nullptr;
    if (value != nullptr)
        *value = nullptr;
    *keyLength = *valueLength = 0;
    const auto *ref = static_cast<const Token *>(reference);
    if (key != nullptr && ref != nullptr && ref->isName)
        if (int status = copyOut(link, ref->text, key, keyLength); status != 0)
            return status;
    const auto *rec = static_cast<const Token *>(entry);
    if (value != nullptr && rec != nullptr && !rec->isName)
        if (int status = copyOut(link, rec->text, value, valueLength); status != 0)
            return status;
    return 0;
}

int textConstruct(ZkStorageCtx *, std::uint32_t, std::uint32_t, void *, void *entry, std::uint32_t, ZkTime *,
                  const unsigned char *value, std::uint32_t length) {
    static_cast<Token *>(entry)->text.assign(reinterpret_cast<const char *>(value), length);
    return 0;
}

int noAuth(ZkStorageCtx *, ZkTransportCtx *, std::uint32_t, void *, unsigned char **, std::uint32_t *) {
    return ZK_ERROR_UNSUPPORTED;
}

int noEnvelope(ZkStorageCtx *, std::uint32_t, const unsigned char *, std::uint32_t, ZkTime *, const unsigned char *,
               std::uint32_t, unsigned char **, std::uint32_t *) {
    return ZK_ERROR_UNSUPPORTED;
}

const CorxStorageEntryCodec kTextCodec = {textArrays, textConstruct, noAuth, noEnvelope};

constexpr long long kStartClock = 1767225600; // 2026-01-01 00:00:00 UTC

struct Snapshot {
    std::map<std::uint32_t, std::vector<std::string>> lists;
    std::uint64_t sizes = 0;
};

void visit(std::uint32_t type, const CorxMemElement *element, void *data) {
    auto *snapshot = static_cast<Snapshot *>(data);
    snapshot->lists[type].push_back(std::string(reinterpret_cast<const char *>(element->name), element->nameLength) +
                                    "=" +
                                    std::string(reinterpret_cast<const char *>(element->record), element->recordLength));
    snapshot->sizes += element->size;
}

class Replay {
public:
    Replay() {
        ZkTime start{};
        EXPECT_EQ(0, ZkConvertSecondsToZkTime(test_.ctx(), kStartClock, &start));
        EXPECT_EQ(0, CorxSetLibCtxClock(test_.ctx(), &start));
        EXPECT_EQ(0, ZkCreateStorageCtx(test_.ctx(), ZkStorageImplBasic, nullptr, &storage_));
        EXPECT_EQ(0, ZkAddStorageProvider(storage_, ZkStorageMemory, nullptr));
        storage_->entryCodec = &kTextCodec;
    }
    ~Replay() { ZkDestroyStorageCtx(&storage_); }

    void line(const std::vector<std::string> &f) {
        const std::string &op = f.at(0);
        ZkStorageCtx *link = storage_;
        if (op == "clock") {
            ZkTime now{};
            ASSERT_EQ(0, ZkConvertSecondsToZkTime(test_.ctx(), std::stoull(f.at(1)), &now));
            ASSERT_EQ(0, CorxSetLibCtxClock(test_.ctx(), &now));
        } else if (op == "store" || op == "replace") {
            const std::uint32_t type = std::stoul(f.at(1));
            Token name{true, f.at(2)}, record{false, expand(f.at(3))};
            if (op == "replace") {
                std::uint32_t count = 0;
                ASSERT_EQ(0, link->slots.GetEntryCount(link, nullptr, type, refOf(name), 0, &count));
                EXPECT_GE(count, 1u) << "replace of a name not held";
            }
            EXPECT_EQ(std::stoi(f.at(4)), link->slots.StoreEntry(link, nullptr, type, refOf(name),
                                                                 f.at(3) == "-" ? nullptr : &record, 0, nullptr));
        } else if (op == "count") {
            Token name{true, f.at(2)};
            std::uint32_t count = 12345;
            const int status = link->slots.GetEntryCount(link, nullptr, std::stoul(f.at(1)), refOf(name), 0, &count);
            EXPECT_EQ(std::stoi(f.at(3)), status);
            if (status == 0) {
                EXPECT_EQ(std::stoul(f.at(4)), count);
            }
        } else if (op == "retrieve") {
            Token name{true, f.at(3)}, out{false, ""};
            const int status = link->slots.RetrieveEntry(link, nullptr, std::stoul(f.at(1)), std::stoul(f.at(2)),
                                                         refOf(name), &out, 0, nullptr);
            EXPECT_EQ(std::stoi(f.at(4)), status);
            if (status == 0) {
                EXPECT_EQ(expand(f.at(5)), out.text);
            }
        } else if (op == "delete") {
            Token name{true, f.at(2)};
            EXPECT_EQ(std::stoi(f.at(4)),
                      link->slots.DeleteEntry(link, nullptr, std::stoul(f.at(1)), refOf(name), 0, std::stoul(f.at(3))));
        } else if (op == "purge") {
            link->purgeMethod.store(std::stoul(f.at(1)));
            link->purgeLimit.store(std::stoul(f.at(2)));
            link->purgeInterval.store(std::stoul(f.at(3)));
            link->purgeStartMode.store(std::stoul(f.at(4)));
            EXPECT_EQ(std::stoi(f.at(5)), link->slots.PerformKeyPurge(link));
        } else if (op == "total") {
            Snapshot s = snapshot();
            EXPECT_EQ(std::stoull(f.at(1)), total_);
            (void)s;
        } else if (op == "list") {
            Snapshot s = snapshot();
            std::vector<std::string> expected;
            for (std::size_t i = 2; i < f.size(); ++i)
                if (f[i] != "empty") {
                    const auto eq = f[i].find('=');
                    const std::string name = f[i].substr(0, eq);
                    expected.push_back((name == "-" ? std::string() : expand(name)) + "=" + expand(f[i].substr(eq + 1)));
                }
            EXPECT_EQ(expected, s.lists[std::stoul(f.at(1))]);
        } else {
            FAIL() << "unknown operation " << op;
        }
        // The byte total is the sum of the element sizes after every step.
        const Snapshot after = snapshot();
        EXPECT_EQ(after.sizes, total_);
    }

private:
    static void *refOf(Token &name) { return name.text == "-" ? nullptr : &name; }

    Snapshot snapshot() {
        Snapshot s;
        EXPECT_EQ(0, CorxMemInspect(storage_, visit, &s, &total_));
        return s;
    }

    TestContext test_;
    ZkStorageCtx *storage_ = nullptr;
    std::uint64_t total_ = 0;
};

std::vector<std::string> replayFiles() {
    std::vector<std::string> names;
    const std::filesystem::path dir = std::filesystem::path(QBR_TEST_DATA_DIR) / "memstore";
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".txt")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class MemstoreReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(MemstoreReplay, FileAgrees) {
    std::ifstream in(std::filesystem::path(QBR_TEST_DATA_DIR) / "memstore" / GetParam());
    ASSERT_TRUE(in) << GetParam();
    Replay replay;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream fields(text);
        std::vector<std::string> f;
        for (std::string field; fields >> field;)
            f.push_back(field);
        if (f.empty())
            continue;
        SCOPED_TRACE(GetParam() + ":" + std::to_string(number) + ": " + text);
        replay.line(f);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MemstoreReplay, ::testing::ValuesIn(replayFiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
