// policy_parse_fuzz.cpp - the client-policy parser (ParseClientPolicy) and
// the policy context's questions on outside documents.
//
// Input: the document itself (a NUL ends it, as for the parser's callers).
//
//  - The parser answers 0, ZK_ERROR_INVALID_INPUT (a rejected document,
//    whatever part of the reading rejected it) or ZK_ERROR_MEMORY; a record
//    only with 0.
//  - A context made from the same text succeeds exactly when the parser
//    does, with the same status.
//  - Every question of the answer table is answered without failure by a
//    context of an accepted document (inputs where a question takes one),
//    unknown questions answer ZK_ERROR_POLICY_NOT_SUPPORTED, and the
//    key-number, card-format and custom-format lookups run over whatever
//    the document held.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "quiblumo/quiblumo.h"
#include "unit/policy_dump.h"

namespace policy_parse_fuzz {

namespace {

using namespace qbr::fuzz;

void askEverything(ZkLibCtx *ctx, ZkPolicyCtx *policy) {
    for (const auto &asked : policytest::askedCodes()) {
        const std::string answer = policytest::answerText(policy, asked);
        FUZZ_CHECK(answer.rfind("status=", 0) != 0);
    }
    ZkU32 selector = 1;
    void *answer = nullptr;
    FUZZ_CHECK(CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_HEADER_OR_FOOTER, &selector, &answer) == 0);
    FUZZ_CHECK(answer != nullptr);
    CorxPolicyGetInfoFree(policy, answer);
    FUZZ_CHECK(CorxPolicyGetInfoAlloc(policy, 1000, nullptr, &answer) == ZK_ERROR_POLICY_NOT_SUPPORTED);
    FUZZ_CHECK(answer == nullptr);

    ZkU32 numbers[16];
    ZkU32 count = 0;
    const int keys = ZkGetKeyNumArray(policy, nullptr, numbers, 16, &count, nullptr);
    FUZZ_CHECK_STATUS(keys, {0, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_BUFFER_TOO_SMALL});
    ZkRuxCardFormatInfo *card = nullptr;
    FUZZ_CHECK_STATUS(ZkGetRuxCardFormatInfo(policy, "4111111111111111", &card),
                      {0, ZK_ERROR_INVALID_ASSOCIATED_INFO});
    // Each custom format builds an object or is refused; none may crash.
    void *formats = nullptr;
    FUZZ_CHECK(CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_CUSTOM_FORMATS, nullptr, &formats) == 0);
    int built = 0;
    for (const auto *e = static_cast<const CorxCustomFormatEntry *>(formats); e != nullptr && built < 8;
         e = e->next, ++built) {
        if (e->kind == kCustomKindNumbers)
            continue; // needs a multiple-precision context: refused the same way every time
        ZkFPECustomFormatInfo info{0, e->formatName, policy};
        ZkFPEObject *object = nullptr;
        if (ZkCreateFPEObject(ctx, ZkFPEImplCustomFormat, &info, &object) == 0)
            ZkDestroyFPEObject(&object);
    }
    CorxPolicyGetInfoFree(policy, formats);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 65536)
        return 0;
    ZkLibCtx *ctx = context();
    void *errors = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    const std::string text(reinterpret_cast<const char *>(data), size);
    ClientPolicy *record = nullptr;
    const int status = ParseClientPolicy(text.c_str(), &record, ctx);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_MEMORY});
    FUZZ_CHECK((status == 0) == (record != nullptr));
    if (record != nullptr) {
        std::vector<std::string> lines;
        policytest::record(lines, record);
        FUZZ_CHECK(!lines.empty());
    }
    FreeClientPolicy(record, ctx);

    ZkPolicyCtx *policy = nullptr;
    const int created = ZkCreatePolicyCtx(ctx, ZkPolicyImplXmlBuffer, const_cast<char *>(text.c_str()), &policy);
    FUZZ_CHECK(created == status);
    FUZZ_CHECK((created == 0) == (policy != nullptr));
    if (policy != nullptr) {
        askEverything(ctx, policy);
        FUZZ_CHECK(ZkDestroyPolicyCtx(&policy) == 0);
    }
    return 0;
}

} // namespace policy_parse_fuzz
