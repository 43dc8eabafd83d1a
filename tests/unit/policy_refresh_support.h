// policy_refresh_support.h - a downloaded policy context whose transport's
// DownloadPolicy slot is a test double: each download installs the next of
// two scripted policy texts (tests/data/policy/refresh_a.xml and
// refresh_b.xml), so that a test can force refreshes between them with
// CorxDoPolicyDownload and nothing goes over the network.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "qbr-core/ibe/api/policyctx.h"
#include "qbr-core/ibe/policy/netpolicy.h"
#include "qbr-core/providers/policy/localdefault/client_policy.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_transport_curl.h"
#include "support/test_context.h"

namespace policy_refresh {

inline std::string readPolicy(const std::string &name) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/policy/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What each version of the scripted policy answers.
struct Version {
    const char *brand;
    const char *table;        // the one key-number table's name
    std::uint32_t keyNumbers; // records in it
    std::int32_t keyRefresh;  // code 1027
    std::int32_t retainLeading, retainTrailing; // the card format of "4*"
    const char *lowerAlphabet; // custom format "Lower"
};
constexpr Version kVersionA{"Brand A", "TA", 1, 600, 6, 4, "a-z"};
constexpr Version kVersionB{"Brand B", "TB", 2, 700, 2, 2, "0-9"};

// The scripted texts; downloads counts the slot's calls (the slot runs under
// the policy's lock).  Download n installs A when n is even, B when odd.
struct Script {
    std::string a = readPolicy("refresh_a.xml");
    std::string b = readPolicy("refresh_b.xml");
    std::atomic<std::uint32_t> downloads{0};
    static Script &get() {
        static Script script;
        return script;
    }
};

inline int scriptedDownload(ZkTransportCtx *, const char *, ZkPolicyCtx **policy, std::uint32_t *flags) {
    Script &script = Script::get();
    const std::uint32_t n = script.downloads.fetch_add(1);
    const std::string &text = n % 2 == 0 ? script.a : script.b;
    const int status = CorxInstallPolicyText(*policy, text.c_str(), nullptr, nullptr);
    *flags = status == 0 ? 0x1001u : 0u;
    return status;
}

// The transport double: a transport whose DownloadPolicy slot is
// scriptedDownload.
inline ZkTransportCtx *scriptedTransport(ZkLibCtx *ctx) {
    ZkTransportCtx *transport = nullptr;
    ZkHttpsCurlInfo curl{nullptr, 5, nullptr, nullptr};
    EXPECT_EQ(ZkCreateTransportCtx(ctx, ZkTransportImplHttpsCurl, &curl, &transport), 0);
    if (transport != nullptr)
        transport->DownloadPolicy = scriptedDownload;
    return transport;
}

constexpr const char kPolicyUrl[] = "https://policy.example/client.xml";

// A downloaded policy context over the scripted transport: created from the
// store when it holds the URL's policy, else by one scripted download
// (version A).  storage: borrowed; NULL: a memory store of its own.
class ScriptedPolicy {
public:
    explicit ScriptedPolicy(qbr::test::TestContext &tc, ZkStorageCtx *borrowed = nullptr) {
        transport = scriptedTransport(tc.ctx());
        if (borrowed == nullptr) {
            EXPECT_EQ(ZkCreateStorageCtx(tc.ctx(), ZkStorageImplBasic, nullptr, &owned), 0);
            EXPECT_EQ(ZkAddStorageProvider(owned, ZkStorageMemory, nullptr), 0);
        }
        storage = borrowed != nullptr ? borrowed : owned;
        ZkPolicyXmlStorageInfo info{kPolicyUrl, storage, 86400, transport};
        status = ZkCreatePolicyCtx(tc.ctx(), ZkPolicyImplXmlStorage, &info, &policy);
    }
    ~ScriptedPolicy() {
        ZkDestroyPolicyCtx(&policy);
        ZkDestroyStorageCtx(&owned);
        ZkDestroyTransportCtx(&transport);
    }
    ScriptedPolicy(const ScriptedPolicy &) = delete;
    ScriptedPolicy &operator=(const ScriptedPolicy &) = delete;

    ZkTransportCtx *transport = nullptr;
    ZkStorageCtx *owned = nullptr;
    ZkStorageCtx *storage = nullptr;
    ZkPolicyCtx *policy = nullptr;
    int status = -1; // of the creation
};

// The key refresh interval (code 1027) the policy answers, or -status.
inline int keyRefresh(ZkPolicyCtx *policy) {
    void *answer = nullptr;
    const int status = CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_KEY_REFRESH_INTERVAL, nullptr, &answer);
    const int value = status == 0 && answer != nullptr ? *static_cast<const std::int32_t *>(answer) : -status;
    CorxPolicyGetInfoFree(policy, answer);
    return value;
}

// The version a 513 answer (the key-number tables) belongs to, or NULL
// when it is neither whole.
inline const Version *versionOfTables(const void *answer) {
    const auto *list = static_cast<const CorxList *>(answer);
    if (list == nullptr || list->count != 1)
        return nullptr;
    const auto *table = static_cast<const CorxKeyNumTable *>(list->elements[0].element);
    for (const Version *v : {&kVersionA, &kVersionB})
        if (table->name != nullptr && std::string(table->name) == v->table && table->keyNumbers != nullptr &&
            table->keyNumbers->count == v->keyNumbers)
            return v;
    return nullptr;
}

// The version a 775 answer (the custom formats) belongs to, or NULL.
inline const Version *versionOfFormats(const void *answer) {
    const auto *entry = static_cast<const CorxCustomFormatEntry *>(answer);
    if (entry == nullptr || entry->formatName == nullptr || std::string(entry->formatName) != "Lower" ||
        entry->kind != kCustomKindSpecifiedCharacters || entry->formatInfo == nullptr)
        return nullptr;
    const char *alphabet = static_cast<const ZkFPESpecifiedCharactersInfo *>(entry->formatInfo)->alphabet;
    for (const Version *v : {&kVersionA, &kVersionB})
        if (alphabet != nullptr && std::string(alphabet) == v->lowerAlphabet)
            return v;
    return nullptr;
}

} // namespace policy_refresh
