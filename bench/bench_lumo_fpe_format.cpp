// bench_lumo_fpe_format.cpp - what the Lumo FPE format layer costs on every
// (re)build of a Lumo FPE object and on every packed or date value, next
// to the toolkit work it leads to:
//   - QxintCreateFPEObject for "cc" with two options (splitting, keyword
//     conversion, reading) beside a bare ZkCreateFPEObject of the same
//     card format and info;
//   - a 9-byte packed value to text and back beside nothing (the
//     conversions alone), and a date text to its record and back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "c/src/errors/qj_error_text.h"
#include "c/src/fpe/fpe_format.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/quiblumo.h"

namespace {

// A toolkit context with the Lumo error side, behind a record with the Lumo
// head (magic, type 1, toolkit context).
struct LumoRecord {
    std::uint32_t magic = 0x38C0DAB7u;
    std::uint32_t typeId = 1;
    ZkLibCtx *zk = nullptr;
};

class Context {
public:
    Context() {
        ZkErrorCtx *errors = nullptr;
        ok_ = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &record_.zk) == 0 &&
              ZkCreateErrorCtx(record_.zk, qj_ErrorCtxImplLumo, nullptr, &errors) == 0 &&
              ZkSetLibCtxParam(record_.zk, ZkLibCtxParamErrorCtx, errors) == 0 &&
              qj_CreateErrorTextKey(record_.zk) == 0;
        ZkDestroyErrorCtx(&errors);
    }
    ~Context() { ZkDestroyLibCtx(&record_.zk); }
    bool ok() const { return ok_; }
    QjLibCtx *ctx() { return reinterpret_cast<QjLibCtx *>(&record_); }
    ZkLibCtx *zk() const { return record_.zk; }

private:
    LumoRecord record_;
    bool ok_ = false;
};

void BM_QxintCreateFPEObject_cc(benchmark::State &state) {
    Context c;
    if (!c.ok()) {
        state.SkipWithError("context");
        return;
    }
    const char *options[] = {"ignorefirst=6", "recomputechecksum=1"};
    for (auto _ : state) {
        QxFPEFormatExtras extras;
        ZkFPEObject *object = nullptr;
        if (QxintCreateFPEObject(c.ctx(), nullptr, QX_FPE_FORMAT_CC, 2, options, &object, &extras) != 0) {
            state.SkipWithError("QxintCreateFPEObject");
            return;
        }
        ZkDestroyFPEObject(&object);
    }
}
BENCHMARK(BM_QxintCreateFPEObject_cc);

void BM_ZkCreateFPEObject_cc(benchmark::State &state) {
    Context c;
    if (!c.ok()) {
        state.SkipWithError("context");
        return;
    }
    for (auto _ : state) {
        ZkFPECreditCardsInfo info{6, 0, 10};
        ZkFPEObject *object = nullptr;
        if (ZkCreateFPEObject(c.zk(), ZkFPEImplCreditCardsEx, &info, &object) != 0) {
            state.SkipWithError("ZkCreateFPEObject");
            return;
        }
        ZkDestroyFPEObject(&object);
    }
}
BENCHMARK(BM_ZkCreateFPEObject_cc);

void BM_PackedToTextAndBack_9Bytes(benchmark::State &state) {
    Context c;
    const unsigned char packed[9] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x7D};
    char text[32];
    unsigned char back[9];
    for (auto _ : state) {
        ZkU32 length = 0, digitCount = 0;
        const char *message = nullptr;
        if (QxintConvertPackedToString(c.ctx(), packed, 17, text, sizeof text, &length) != 0 ||
            QxintConvertStringToPacked(c.ctx(), text, length, -1, 9, back, sizeof back, &digitCount, &message) != 0) {
            state.SkipWithError("conversion");
            return;
        }
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_PackedToTextAndBack_9Bytes);

void BM_DateTextToRecordAndBack(benchmark::State &state) {
    Context c;
    char text[128];
    for (auto _ : state) {
        ZkFPEDateRecord date;
        ZkU32 length = 0, overflow = 0;
        if (QxintStringToDateInfo(c.ctx(), "2014:6:30:12:5:9:::", &date) != 0 ||
            QxintDateInfoToString(c.ctx(), text, sizeof text, &length, &overflow, date) != 0 || overflow != 0) {
            state.SkipWithError("date");
            return;
        }
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_DateTextToRecordAndBack);

} // namespace
