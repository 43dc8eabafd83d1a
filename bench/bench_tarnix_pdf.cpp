// bench_tarnix_pdf.cpp - the PDF secure-file writer and reader around a
// version-1 file of 1 MiB and 100 MiB (one P-256 signer, one BF recipient,
// the private key held), in 64 KiB calls, next to their references in the
// same run: the version-1 writer or reader alone plus EVP MD5 over the
// same secure-file bytes.  And the generic reader (version-1, version-2,
// PDF) over a version-2 file next to the version-2 reader alone.
//
// Compare real_time of the 100 MiB rows: each row within 1.1 times its
// reference.
#include <benchmark/benchmark.h>

#include "bench_tarnix_setup.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"
#include "qbr-core/ibe/pellisk/write/qzpdfwrite.h"

namespace {

using tarnixbench::Bytes;
using tarnixbench::check;
// Size of one update call: 1 MiB of data takes 16 calls and 100 MiB takes 1600, each followed by a
// final call when writing.
constexpr std::size_t kChunk = 64u << 10;

// A one-page template with one cross-reference section.
Bytes miniTemplate() {
    // The text is built front to back and s.size() serves as the current byte offset, so any
    // change to the text moves the offsets by itself.
    std::string s = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (const char *body : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}) {
        // Noted before the object is appended, so it is the place where the object begins. The
        // header line is 9 bytes, so object 1 is at offset 9. The object number is the count after
        // the push, which is why the bodies must stay in the order their references 2 0 R and 3 0
        // R expect.
        offsets.push_back(s.size());
        s += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = s.size();
    // Four entries: the head of the free list as object 0, then the three objects. /Size in the
    // trailer has to give the same count.
    s += "xref\n0 4\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        char entry[32];
        // A cross-reference entry must be exactly 20 bytes, which is why a space stands before the
        // newline. Offset 9 becomes 0000000009 00000 n.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        s += entry;
    }
    s += "trailer\n<< /Size 4 /Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]"
         " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
    return Bytes(s.begin(), s.end());
}

// Gives every version-1 reader under a reader the recipient's key.
void presetKey(ZkTarnixObject *reader, ZkIdentityObject *identity, ZkKeyObject *key) {
    // Walks down through the wrapping readers: a generic reader leads to each child it has, a PDF
    // reader to its inner reader. The key is set where envelopedData is found, and a reader with
    // none of these is left as it is. It must run before ZkTarnixReadInit, as read() does.
    if (reader->messageKind == qbr::tarnix::kKindGeneric) {
        auto *generic = static_cast<CorxGenericReadCtx *>(reader->implCtx);
        for (ZkU32 i = 0; i < generic->count; ++i)
            if (generic->entries[i].child != nullptr)
                presetKey(generic->entries[i].child, identity, key);
    } else if (ZkTarnixObject *inner = qbr::tarnix::pdfInner(reader); inner != nullptr) {
        presetKey(inner, identity, key);
    } else if (reader->envelopedData != nullptr) {
        ZkPkcs7RecipientKeyInfo recipient{identity, key};
        check(ZkSetPkcs7Param(reader->envelopedData, ZkPkcs7ParamRecipient, &recipient) == 0, "recipient key");
    }
}

struct Setup : tarnixbench::BenchSetup {
    Bytes templ = miniTemplate();
    // 100 MiB is the largest length the benchmarks ask for; writeAll takes its input from data,
    // which must hold at least that much.
    Setup() : BenchSetup(100u << 20, true) {}

    // A version-1 (or version-2) writer for length bytes, not started.
    ZkTarnixObject *innerWriter(std::uint64_t length, bool version2 = false) {
        ZkPkcs7Object *signer = nullptr;
        check(ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteSignedECDSA, nullptr, &signer) == 0, "signed writer");
        ZkTarnixObject *file = nullptr;
        // The signed-data writer is passed in for both versions, but the sender's key and
        // certificate go to different places: to the file for version 1, to signer itself for
        // version 2.
        check(ZkCreateTarnixObject(ctx, version2 ? ZkTarnix2ImplWrite : ZkTarnixImplWrite, signer, &file) == 0,
              "writer");
        ZkPkcs7SignerInfo sender{key, cert, nullptr};
        // A version-2 writer signs with the writer it was given.
        check(!version2 || ZkSetPkcs7Param(signer, ZkPkcs7ParamSignerInfo, &sender) == 0, "version-2 signer");
        // Releases only this function's handle. Nothing can be set through signer afterwards, so
        // the version-2 signer info has to come first.
        ZkDestroyPkcs7Object(&signer);
        std::uint64_t dataLength = length;
        // The data length must be known before the writer is started, because the callers ask for
        // the total output length right after the init.
        check((version2 || ZkSetTarnixParam(file, ZkTarnixParamSenderInfo, &sender) == 0) &&
                  ZkSetTarnixParam(file, ZkTarnixParamAES128CBC, random) == 0 &&
                  ZkSetTarnixParam(file, ZkTarnixParamRecipientList, recipients) == 0 &&
                  ZkSetTarnixParam(file, ZkTarnixParamFileName, const_cast<char *>("bench.bin")) == 0 &&
                  ZkSetTarnixParam(file, ZkTarnixParamDataLen64, &dataLength) == 0,
              "parameters");
        return file;
    }

    // Writes length bytes through a started writer in 64 KiB calls into
    // out; the MD5 of the output when md5 is given (the reference).
    std::size_t writeAll(ZkTarnixObject *writer, std::size_t length, Bytes &out, EVP_MD_CTX *md5) {
        // at counts input bytes and written counts output bytes; written moves only after a call
        // has succeeded.
        std::size_t at = 0, written = 0;
        auto call = [&](bool final, const unsigned char *in, std::size_t n) {
            for (;;) {
                ZkU32 got = 0;
                auto step = final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate;
                const int status = step(writer, random, in, ZkU32(n), out.data() + written, ZkU32(out.size() - written),
                                        &got);
                if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                    // On this status got is the room the call needs. With 1000 bytes written and
                    // got at 300, out grows to 1300 and the same input is offered again.
                    out.resize(written + got);
                    continue;
                }
                check(status == 0, "write");
                // Reached only by an accepted call, so a repeated call does not put bytes into the
                // digest twice.
                if (md5 != nullptr)
                    EVP_DigestUpdate(md5, out.data() + written, got);
                written += got;
                return;
            }
        };
        while (at < length) {
            const std::size_t n = std::min(kChunk, length - at);
            call(false, data.data() + at, n);
            at += n;
        }
        // All data has gone through the updates, so the final call brings no input and only closes
        // the file. With length 0 it is the only call.
        call(true, data.data(), 0);
        return written;
    }

    // The inner writer is configured but not started; it is wrapped in the PDF writer, and only
    // that one is initialised and fed. Buffer allocation is part of the call, as it is in
    // writePlain, so both rows of the write pair pay for it.
    Bytes writePdf(std::size_t length) {
        ZkTarnixObject *inner = innerWriter(length);
        CorxTarnixPDFWriteInfo info{templ.data(), ZkU32(templ.size()), inner};
        ZkTarnixObject *pdf = nullptr;
        check(ZkCreateTarnixObject(ctx, CorxTarnixImplWritePDF, &info, &pdf) == 0, "PDF writer");
        // Drops this function's handle only; from here on everything goes through pdf.
        ZkDestroyTarnixObject(&inner);
        check(ZkTarnixWriteInit(pdf, policy, nullptr, nullptr, random) == 0, "PDF init");
        std::uint64_t total = 0;
        // The total can be asked for once the writer is initialised. Sizing out by it avoids
        // growing the buffer during the write, and writeAll's result is checked against it.
        check(ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplTarnix, pdf, &total) == 0, "PDF total");
        Bytes out(static_cast<std::size_t>(total));
        check(writeAll(pdf, length, out, nullptr) == total, "PDF length");
        ZkDestroyTarnixObject(&pdf);
        return out;
    }

    // Follows the steps of writePdf without the wrapper. With md5 it is the write reference;
    // without it, it makes the input files for the read rows, in version 2 when asked.
    Bytes writePlain(std::size_t length, EVP_MD_CTX *md5, bool version2 = false) {
        ZkTarnixObject *file = innerWriter(length, version2);
        check(ZkTarnixWriteInit(file, policy, nullptr, nullptr, random) == 0, "init");
        std::uint64_t total = 0;
        check(ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplTarnix, file, &total) == 0, "total");
        Bytes out(static_cast<std::size_t>(total));
        check(writeAll(file, length, out, md5) == total, "length");
        ZkDestroyTarnixObject(&file);
        return out;
    }

    // Reads file through impl in 64 KiB calls; the data bytes handed out.
    // With md5 the file bytes go through it as well (the reference).
    std::size_t read(ZkTarnixImpl impl, const Bytes &file, Bytes &out, EVP_MD_CTX *md5) {
        ZkTarnixObject *reader = nullptr;
        check(ZkCreateTarnixObject(ctx, impl, nullptr, &reader) == 0, "reader");
        // The key has to be in place between creation and init, and this works for every impl
        // because presetKey finds the inner readers itself.
        presetKey(reader, identity, privateKey);
        check(ZkTarnixReadInit(reader) == 0, "read init");
        // out belongs to the caller and keeps its size, so later iterations do not allocate it
        // again.
        if (out.size() < 4 * kChunk)
            out.resize(4 * kChunk);
        std::size_t at = 0, handed = 0;
        for (;;) {
            const std::size_t n = std::min(kChunk, file.size() - at);
            // The last piece goes straight into the final call. A file of 150000 bytes is read as
            // 65536, 65536 and 18928 bytes, the third being final. Both values are worked out anew
            // from at, so input a call left over is offered again.
            const bool final = at + n == file.size();
            ZkU32 consumed = 0, got = 0;
            auto step = final ? ZkTarnixReadFinal : ZkTarnixReadUpdate;
            const int status = step(reader, file.data() + at, ZkU32(n), &consumed, out.data(), ZkU32(out.size()), &got);
            if (md5 != nullptr)
                EVP_DigestUpdate(md5, file.data() + at, consumed);
            // Advances even when the call reports a short buffer, because consumed input must be
            // neither offered nor hashed a second time.
            at += consumed;
            if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                // At least doubles, so repeated retries come to an end. From 262144 bytes, a need
                // of 300000 gives 524288 and a need of 600000 gives 600000.
                out.resize(std::max<std::size_t>(got, out.size() * 2));
                continue;
            }
            check(status == 0, "read");
            // Each call writes from the start of out over the data before it; only the count is
            // kept, and the benchmarks compare it with the length written.
            handed += got;
            if (final)
                break;
        }
        ZkDestroyTarnixObject(&reader);
        return handed;
    }
};

// Made on first use, shared by all rows and deliberately not destroyed, so no library teardown
// runs at exit.
Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

// The same length of data in three forms: plain is version 1, pdf is version 1 inside the PDF,
// plain2 is version 2.
struct Files {
    std::size_t length;
    Bytes plain, pdf, plain2;
};

// Writes the three files once per length and keeps them. The reference returned holds only until
// another length is added, since push_back may move the elements; the read rows fetch it once,
// before their loop.
const Files &filesOf(std::size_t length) {
    static std::vector<Files> files;
    for (const auto &f : files)
        if (f.length == length)
            return f;
    files.push_back(Files{length, setup().writePlain(length, nullptr), setup().writePdf(length),
                          setup().writePlain(length, nullptr, true)});
    return files.back();
}

// Ends the digest but keeps the context, so the next iteration can start it again with
// EVP_DigestInit_ex.
void finishMd5(EVP_MD_CTX *md5) {
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md5, digest, &n);
    benchmark::DoNotOptimize(digest);
}

void BM_PdfWrite(benchmark::State &state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(setup().writePdf(length).size());
    // Counts the data bytes and not the larger file, so a row and its reference are rated on the
    // same amount.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(length));
}

// Reference: the version-1 writer and MD5 over its output.
void BM_PdfWriteReference(benchmark::State &state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    EVP_MD_CTX *md5 = EVP_MD_CTX_new();
    for (auto _ : state) {
        // A finished digest cannot take more data, so each iteration has to start it afresh.
        check(EVP_DigestInit_ex(md5, EVP_md5(), nullptr) == 1, "md5");
        benchmark::DoNotOptimize(setup().writePlain(length, md5).size());
        finishMd5(md5);
    }
    EVP_MD_CTX_free(md5);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(length));
}

void BM_PdfRead(benchmark::State &state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    const Files &f = filesOf(length);
    Bytes out;
    for (auto _ : state)
        check(setup().read(ZkTarnixImplReadPDF, f.pdf, out, nullptr) == length, "PDF data");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(length));
}

// Reference: the version-1 reader over the secure file and MD5 over it.
void BM_PdfReadReference(benchmark::State &state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    const Files &f = filesOf(length);
    Bytes out;
    EVP_MD_CTX *md5 = EVP_MD_CTX_new();
    for (auto _ : state) {
        check(EVP_DigestInit_ex(md5, EVP_md5(), nullptr) == 1, "md5");
        check(setup().read(ZkTarnixImplRead, f.plain, out, md5) == length, "data");
        finishMd5(md5);
    }
    EVP_MD_CTX_free(md5);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(length));
}

// Reads the version-2 file, so the difference from BM_GenericReadReference is the cost of passing
// through the generic reader.
void BM_GenericRead(benchmark::State &state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    const Files &f = filesOf(length);
    Bytes out;
    for (auto _ : state)
        check(setup().read(ZkTarnixImplReadGeneric, f.plain2, out, nullptr) == length, "generic data");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(length));
}

// Reference: the version-2 reader alone.
void BM_GenericReadReference(benchmark::State &state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    const Files &f = filesOf(length);
    Bytes out;
    for (auto _ : state)
        check(setup().read(ZkTarnix2ImplRead, f.plain2, out, nullptr) == length, "data");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(length));
}

// Registers a row at 1048576 and 104857600 bytes. UseRealTime makes wall-clock time decide the
// iteration count and the rates. Each row is registered directly before its reference, so the two
// stand together in the report.
#define PDF_BENCH(name) BENCHMARK(name)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()
PDF_BENCH(BM_PdfWrite);
PDF_BENCH(BM_PdfWriteReference);
PDF_BENCH(BM_PdfRead);
PDF_BENCH(BM_PdfReadReference);
PDF_BENCH(BM_GenericRead);
PDF_BENCH(BM_GenericReadReference);

} // namespace
