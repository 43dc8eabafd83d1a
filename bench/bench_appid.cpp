// bench_appid.cpp - the app-id text read into an owned field record and
// written back, per text, next to references in the same run:
//  - a bare split of the same text at every ':' into owned strings (no
//    escapes, keywords, defaults or conversions): the floor of any reader
//    that hands out owned fields;
//  - the GeneralizedTime reader alone on the time of the text.
// Texts: the positional form with all eight fields, the keyword form, and a
// short text completed from defaults.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/identity/appid_text.h"
#include "quiblumo/quiblumo.h"

namespace {

ZkLibCtx *sharedContext() {
    static ZkLibCtx *ctx = [] {
        ZkLibCtx *made = nullptr;
        if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &made) != 0)
            std::abort();
        return made;
    }();
    return ctx;
}

constexpr std::array<std::string_view, 3> kTexts = {
    "bob@example.com:20240101000000Z:acme#1:payroll:AES-CBC:256:gold:label-1",
    "cn=bob@example.com:app=payroll:alg=ffx:time=20240101000000Z:size=128",
    "bob@example.com::acme#1",
};
constexpr std::array<const char *, 3> kNames = {"positional", "keywords", "defaults"};

const ZkAppIdInfo &defaults() {
    static const ZkAppIdInfo info = {nullptr, ZkTime{}, nullptr, "payroll", ZK_ID_ALG_FFX, 0, nullptr, nullptr, 0};
    return info;
}

void BM_ParseAppIdText(benchmark::State &state) {
    const std::string_view text = kTexts[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(kNames[static_cast<std::size_t>(state.range(0))]);
    ZkLibCtx *ctx = sharedContext();
    qbr::identity::AppIdFields fields;
    for (auto _ : state) {
        const int status = qbr::identity::parseAppIdText(ctx, text, &defaults(), 0, fields);
        if (status != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(BM_ParseAppIdText)->DenseRange(0, 2);

void BM_BuildAppIdText(benchmark::State &state) {
    qbr::identity::AppIdFields fields;
    if (qbr::identity::parseAppIdText(sharedContext(), kTexts[0], nullptr, 0, fields) != 0)
        std::abort();
    std::string text;
    for (auto _ : state) {
        if (qbr::identity::buildAppIdText(fields, text) != 0)
            state.SkipWithError("build failed");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_BuildAppIdText);

// Reference: split at every ':' into owned strings.
void BM_ReferenceSplit(benchmark::State &state) {
    const std::string_view text = kTexts[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(kNames[static_cast<std::size_t>(state.range(0))]);
    std::array<std::string, 8> fields;
    for (auto _ : state) {
        std::size_t n = 0;
        std::size_t start = 0;
        while (n < fields.size()) {
            const std::size_t colon = text.find(':', start);
            fields[n++].assign(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
            if (colon == std::string_view::npos)
                break;
            start = colon + 1;
        }
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(BM_ReferenceSplit)->DenseRange(0, 2);

// Reference: the time field's reader alone.
void BM_ReferenceTimeField(benchmark::State &state) {
    ZkTime time{};
    for (auto _ : state) {
        if (CorxConvertGenTimeToZkTime(nullptr, "20240101000000Z", qbr::kGeneralizedTimeLength, &time) != 0)
            state.SkipWithError("time failed");
        benchmark::DoNotOptimize(time);
    }
}
BENCHMARK(BM_ReferenceTimeField);

} // namespace
