// bench_qy.cpp - the qy XML parser over a string source, next to its floor:
// a bare read of the same stream one byte per call (the parser reads no
// faster than that).
//
// Documents: a client policy of about 64 KB, 10^3 to 10^5 sibling elements,
// and one text of 10^4 and 10^5 characters.  Compare Parse/x with
// BareRead/x of the same run (bytes per second), and Parse across sizes for
// linear growth.
#include <benchmark/benchmark.h>

#include <string>

#include "qbr-core/providers/qylib/source/qyInputStream.h"
#include "qbr-core/providers/qylib/source/qyXmlParser.h"
#include "quiblumo/quiblumo.h"

namespace {

ZkLibCtx *context() {
    static ZkLibCtx *ctx = [] {
        ZkLibCtx *made = nullptr;
        ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &made);
        return made;
    }();
    return ctx;
}

// A client policy of at least 64 KB: the usual settings, then key-number
// tables until the size is reached.
std::string policy() {
    std::string doc =
        "<policy version=\"3\" localPolicyLocked=\"0\">\n"
        "  <localDomains>example.com corp.example.com mail.example.com</localDomains>\n"
        "  <defaultDistrict>1</defaultDistrict>\n"
        "  <userWhitelist>*@example.com admin@partner.example.org</userWhitelist>\n"
        "  <messageHeaderInternal>Protected &amp; sent inside Example &lt;Corp&gt;.</messageHeaderInternal>\n"
        "  <policyRefresh refreshIntervalSecs=\"3600\" hardExpirationSecs=\"2592000\"/>\n"
        "  <keyRefresh reauthIntervalSecs=\"86400\" hardExpirationSecs=\"31536000\"/>\n"
        "  <trustedDistricts>keys.example.com keys.partner.example.org</trustedDistricts>\n"
        "  <keyNumberConfig>\n";
    for (int table = 0; doc.size() < 64 * 1024; ++table) {
        doc += "    <keyNumberTable name=\"t" + std::to_string(table) +
               "\" currentNumber=\"4\" maxExpectedNumber=\"10\">\n";
        for (int n = 1; n <= 4; ++n)
            doc += "      <keyNumber number=\"" + std::to_string(n) +
                   "\" commonName=\"key\" district=\"keys.example.com\" application=\"fpe\" "
                   "time=\"20250101000000Z\" algorithm=\"FFX\" keySize=\"256\" label=\"l&#x41;\"/>\n";
        doc += "    </keyNumberTable>\n";
    }
    return doc + "  </keyNumberConfig>\n</policy>\n";
}

std::string siblings(int count) {
    std::string doc = "<r>";
    for (int i = 0; i < count; ++i)
        doc += "<e a=\"1\"/>";
    return doc + "</r>";
}

std::string text(int length) {
    std::string doc = "<t>";
    for (int i = 0; i < length; ++i)
        doc.push_back(static_cast<char>('a' + i % 26));
    return doc + "</t>";
}

const std::string &document(int which) {
    static const std::string docs[] = {policy(),   siblings(1000), siblings(10000),
                                       siblings(100000), text(10000), text(100000)};
    return docs[which];
}

const char *const kNames[] = {"policy64K", "siblings1e3", "siblings1e4", "siblings1e5", "text1e4", "text1e5"};

void BareRead(benchmark::State &state) {
    const std::string &doc = document(static_cast<int>(state.range(0)));
    ZkLibCtx *ctx = context();
    for (auto _ : state) {
        qyInputStream *stream = nullptr;
        qyInputStreamCreate(QYInputStreamImplString, doc.data(), doc.size(), 0, &stream, ctx);
        char byte = 0;
        std::uint32_t got = 0;
        std::uint64_t sum = 0;
        do {
            qyInputStreamRead(stream, &byte, 1, &got, ctx);
            sum += static_cast<unsigned char>(byte);
        } while (got != 0);
        benchmark::DoNotOptimize(sum);
        qyInputStreamFree(&stream, ctx);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
    state.SetLabel(kNames[state.range(0)]);
}

bool parseOnce(const std::string &doc, ZkLibCtx *ctx) {
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    qyInputStreamCreate(QYInputStreamImplString, doc.data(), doc.size(), 0, &stream, ctx);
    qyXmlParserCreate(&parser, ctx);
    const bool parsed = qyXmlParserParse(parser, stream, ctx) == 0 && parser->document != nullptr;
    qyXmlParserFree(&parser, ctx);
    qyInputStreamFree(&stream, ctx);
    return parsed;
}

void Parse(benchmark::State &state) {
    const std::string &doc = document(static_cast<int>(state.range(0)));
    ZkLibCtx *ctx = context();
    // One parse before the clock runs: the first one also grows the process
    // heap (page faults), which a single timed iteration of the largest
    // documents would otherwise mostly measure.
    parseOnce(doc, ctx);
    for (auto _ : state)
        if (!parseOnce(doc, ctx))
            state.SkipWithError("parse failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
    state.SetLabel(kNames[state.range(0)]);
}

BENCHMARK(BareRead)->DenseRange(0, 5);
BENCHMARK(Parse)->DenseRange(0, 5);

} // namespace
