// lumo_tarnix_files.h - a file provider of the Lumo secure-file tests,
// loaded as a library context's file context in place of the POSIX one,
// so that every file of a call lives in memory:
//   - stored files, a name and its bytes;
//   - one generated file of any size, read only: a key stream in which no
//     two 16-byte blocks are alike, so that bytes read at a wrong offset, a
//     wrapped 32-bit one among them, are other bytes;
//   - one pipe: what is written under the pipe's name (the writer's
//     temporaries, destination + ".") is what a reader of that name reads,
//     through a bounded buffer, so that one thread can create a secure file
//     that another thread reads at the same time without the file ever
//     being kept whole;
//   - one checked file: what is written under its name (its temporaries)
//     is compared with the generated file as it comes, only a count and the
//     first difference kept.
// Renames are recorded; each slot can be made to fail.  No GoogleTest in
// here.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "qbr-core/crypto/object/filectx.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"

namespace lumotarnix {

// The generated file: the AES-128-CTR key stream of a fixed key from
// counter 0, so that every 16-byte block differs from every other and the
// bytes come at OpenSSL's speed (the test files compile without
// optimisation).  The bytes from offset; false when OpenSSL fails.
inline bool generate(std::uint64_t offset, unsigned char *out, std::size_t n) {
    static const unsigned char key[16] = {'l', 'u', 'm', 'o', ' ', 't', 'a', 'r', 'n', 'i', 'x', ' ', 'h', 'u', 'g', 'e'};
    static EVP_CIPHER *const ctr = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    unsigned char counter[16] = {0};
    for (int k = 0; k < 8; ++k)
        counter[15 - k] = static_cast<unsigned char>((offset / 16) >> (8 * k));
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    bool ok = ctr != nullptr && c != nullptr && EVP_EncryptInit_ex2(c, ctr, key, counter, nullptr) == 1;
    int produced = 0;
    unsigned char skip[16] = {0};
    if (ok && offset % 16 != 0)
        ok = EVP_EncryptUpdate(c, skip, &produced, skip, static_cast<int>(offset % 16)) == 1;
    std::memset(out, 0, n);
    for (std::size_t at = 0; ok && at < n; at += static_cast<std::size_t>(produced)) {
        const int piece = static_cast<int>(std::min<std::size_t>(n - at, std::size_t(1) << 30));
        ok = EVP_EncryptUpdate(c, out + at, &produced, out + at, piece) == 1 && produced == piece;
    }
    EVP_CIPHER_CTX_free(c);
    return ok;
}

class TestFiles {
public:
    // Stored files.
    std::map<std::string, std::vector<unsigned char>> stored;
    // The generated file.
    std::string generatedName;
    std::uint64_t generatedSize = 0;
    // The pipe and the checked file ("" for none).
    std::string pipeName;
    std::string checkedName;
    // Names given to rename, (old, new), in order.
    std::vector<std::pair<std::string, std::string>> renames;
    // A rename of a temporary (".qxtmp-") to this name answers
    // ZK_ERROR_FILE_RENAME.
    std::string refuseRenameTo;

    // Whether a reader has opened the pipe.
    bool pipeReaderAttached() const { return locked([&] { return pipe_.readerAttached; }); }
    // Ends the pipe's writing side (whether or not a writer came).
    void endPipe() {
        locked([&] { return pipe_.writerDone = true; });
        changed_.notify_all();
    }
    // The pipe's totals, and the checked file's.
    std::uint64_t pipeWritten() const { return locked([&] { return pipe_.total; }); }
    std::uint64_t pipeRead() const { return locked([&] { return pipe_.taken; }); }
    std::uint64_t checkedCount() const { return locked([&] { return checked_; }); }
    // The checked file's first differing offset; UINT64_MAX for none.
    std::uint64_t firstDifference() const { return locked([&] { return difference_; }); }

    // Loads a file context of this provider as ctx's default file context
    // (in place of the one loaded).  False when a step fails.
    bool install(ZkLibCtx *ctx) {
        ZkFileCtx *files = nullptr;
        if (ZkCreateFileCtx(ctx, impl, this, &files) != 0)
            return false;
        const bool ok = ZkSetLibCtxParam(ctx, ZkLibCtxParamFileCtx, nullptr) == 0 &&
                        ZkSetLibCtxParam(ctx, ZkLibCtxParamFileCtx, files) == 0;
        ZkDestroyFileCtx(&files);
        return ok;
    }

    // Stored names that hold text (e.g. ".qxtmp-").
    int storedWith(const std::string &text) const {
        return locked([&] {
            int n = 0;
            for (const auto &entry : stored)
                n += entry.first.find(text) != std::string::npos ? 1 : 0;
            return n;
        });
    }

private:
    enum class Kind { Stored, Generated, PipeWriter, PipeReader, Checked };
    struct Handle {
        Kind kind;
        std::string name;
        std::uint64_t position = 0;
        bool atEnd = false;
    };
    struct Pipe {
        std::vector<unsigned char> ring = std::vector<unsigned char>(std::size_t(4) << 20);
        std::size_t head = 0, used = 0;
        std::uint64_t total = 0, taken = 0;
        bool writerDone = false, readerGone = false, readerAttached = false;
        bool readerWaits = false, writerWaits = false;
    };

    template <typename F> auto locked(F f) const -> decltype(f()) {
        std::lock_guard<std::mutex> hold(mutex_);
        return f();
    }
    static TestFiles &of(ZkFileCtx *ctx) { return *static_cast<TestFiles *>(ctx->providerData); }
    static bool under(const std::string &name, const std::string &base) {
        return !base.empty() && name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
               name[base.size()] == '.';
    }

    static int impl(ZkFileCtx **fileCtx, void *info, ZkU32 /*selector*/) {
        ZkFileCtx *f = *fileCtx;
        f->providerData = info;
        f->providerDataDestroy = [](ZkFileCtx *, void *) {};
        f->providerWord = 0;
        f->OpenFile = open;
        f->CloseFile = close;
        f->GetFileSize = size;
        f->ReadFile = read;
        f->WriteFile = write;
        f->SeekFile = [](ZkFileCtx *, void *, std::uint64_t, std::uint32_t) { return int(ZK_ERROR_FILE_POINTER); };
        f->TellFile = [](ZkFileCtx *, void *handle, std::uint64_t *position) {
            *position = static_cast<Handle *>(handle)->position;
            return 0;
        };
        f->DeleteFile = remove;
        f->RenameFile = rename;
        f->CreateDirectories = [](ZkFileCtx *, const char *) { return 0; };
        f->GetUniqueNumber = [](ZkFileCtx *, std::uint32_t *a, std::uint32_t *b) {
            static std::uint32_t n = 0;
            *a = ++n;
            *b = 0;
            return 0;
        };
        f->GetDirectorySeparator = [](ZkFileCtx *, char *buffer, std::uint32_t length, std::uint32_t *out) {
            if (out != nullptr)
                *out = 1;
            if (length == 0)
                return int(ZK_ERROR_BUFFER_TOO_SMALL);
            if (buffer != nullptr)
                buffer[0] = '/';
            return 0;
        };
        return 0;
    }

    static int open(ZkFileCtx *ctx, void **handle, const char *name, std::uint32_t code, std::uint32_t) {
        TestFiles &t = of(ctx);
        std::lock_guard<std::mutex> hold(t.mutex_);
        const std::string n = name;
        const bool reading = code == qbr::kFileOpenRead;
        Kind kind = Kind::Stored;
        if (n == t.generatedName) {
            if (!reading)
                return ZK_ERROR_FILE_OPEN;
            kind = Kind::Generated;
        } else if (n == t.pipeName && reading) {
            // One reader; the name holds no file for anyone else.
            if (t.pipe_.readerAttached)
                return ZK_ERROR_FILE_DOES_NOT_EXIST;
            t.pipe_.readerAttached = true;
            kind = Kind::PipeReader;
        } else if (under(n, t.pipeName) && !reading) {
            kind = Kind::PipeWriter;
        } else if (under(n, t.checkedName) && !reading) {
            kind = Kind::Checked;
        } else if (reading) {
            if (t.stored.count(n) == 0)
                return ZK_ERROR_FILE_DOES_NOT_EXIST;
        } else if (code == qbr::kFileOpenCreate) {
            t.stored[n].clear();
        } else {
            t.stored[n];
        }
        *handle = new Handle{kind, n};
        return 0;
    }

    static int close(ZkFileCtx *ctx, void **handle) {
        if (handle == nullptr || *handle == nullptr)
            return 0;
        TestFiles &t = of(ctx);
        auto *h = static_cast<Handle *>(*handle);
        {
            std::lock_guard<std::mutex> hold(t.mutex_);
            if (h->kind == Kind::PipeWriter)
                t.pipe_.writerDone = true;
            if (h->kind == Kind::PipeReader)
                t.pipe_.readerGone = true;
        }
        t.changed_.notify_all();
        delete h;
        *handle = nullptr;
        return 0;
    }

    static int size(ZkFileCtx *ctx, void *handle, const char *name, std::uint64_t *out) {
        TestFiles &t = of(ctx);
        std::lock_guard<std::mutex> hold(t.mutex_);
        *out = 0;
        const auto *h = static_cast<const Handle *>(handle);
        const std::string n = h != nullptr ? h->name : name != nullptr ? name : "";
        if (h != nullptr && h->kind == Kind::PipeReader) {
            // Unknown while the writer writes: past the position.
            *out = t.pipe_.writerDone ? t.pipe_.total : std::max(t.pipe_.total, h->position + 1);
            return 0;
        }
        if (h != nullptr && h->kind != Kind::Stored && h->kind != Kind::Generated) {
            *out = h->position;
            return 0;
        }
        if (n == t.generatedName) {
            *out = t.generatedSize;
            return 0;
        }
        const auto found = t.stored.find(n);
        if (found == t.stored.end())
            return ZK_ERROR_FILE_OPEN;
        *out = found->second.size();
        return 0;
    }

    static int read(ZkFileCtx *ctx, void *handle, std::uint32_t length, void *buffer, std::uint32_t bufferLength,
                    std::uint32_t *count) {
        TestFiles &t = of(ctx);
        auto *h = static_cast<Handle *>(handle);
        auto *out = static_cast<unsigned char *>(buffer);
        *count = 0;
        if (bufferLength < length)
            return ZK_ERROR_BUFFER_TOO_SMALL;
        if (h->atEnd)
            return ZK_ERROR_FILE_END_OF_FILE;
        std::unique_lock<std::mutex> hold(t.mutex_);
        std::uint64_t available = 0;
        switch (h->kind) {
        case Kind::Generated:
            available = t.generatedSize - h->position;
            break;
        case Kind::Stored: {
            const auto found = t.stored.find(h->name);
            available = found == t.stored.end() ? 0 : found->second.size() - h->position;
            break;
        }
        case Kind::PipeReader:
            // A short read means the end of the file: wait for a whole
            // chunk or for the writer to finish.
            if (t.pipe_.used < length && !t.pipe_.writerDone) {
                t.pipe_.readerWaits = true;
                t.changed_.wait(hold, [&] { return t.pipe_.used >= length || t.pipe_.writerDone; });
                t.pipe_.readerWaits = false;
            }
            available = t.pipe_.used;
            break;
        default:
            return ZK_ERROR_FILE_READ;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(available, length));
        if (n == 0 && length != 0) {
            h->atEnd = true;
            return ZK_ERROR_FILE_END_OF_FILE;
        }
        if (h->kind == Kind::Generated) {
            hold.unlock();
            if (!generate(h->position, out, n))
                return ZK_ERROR_FILE_READ;
        } else if (h->kind == Kind::Stored) {
            std::memcpy(out, t.stored[h->name].data() + h->position, n);
        } else {
            Pipe &p = t.pipe_;
            for (std::uint32_t done = 0; done < n;) {
                const std::size_t piece = std::min<std::size_t>(n - done, p.ring.size() - p.head);
                std::memcpy(out + done, p.ring.data() + p.head, piece);
                p.head = (p.head + piece) % p.ring.size();
                p.used -= piece;
                done += static_cast<std::uint32_t>(piece);
            }
            p.taken += n;
            const bool wake = p.writerWaits;
            hold.unlock();
            if (wake)
                t.changed_.notify_all();
        }
        h->position += n;
        if (n < length)
            h->atEnd = true;
        *count = n;
        return 0;
    }

    static int write(ZkFileCtx *ctx, void *handle, const void *data, std::uint32_t length) {
        TestFiles &t = of(ctx);
        auto *h = static_cast<Handle *>(handle);
        const auto *in = static_cast<const unsigned char *>(data);
        std::unique_lock<std::mutex> hold(t.mutex_);
        switch (h->kind) {
        case Kind::Stored: {
            auto &bytes = t.stored[h->name];
            bytes.resize(std::max<std::size_t>(bytes.size(), h->position + length));
            std::memcpy(bytes.data() + h->position, in, length);
            break;
        }
        case Kind::Checked: {
            hold.unlock();
            thread_local std::vector<unsigned char> expected;
            expected.resize(length);
            std::uint64_t difference = UINT64_MAX;
            if (!generate(h->position, expected.data(), length))
                difference = h->position; // nothing to compare with
            else if (std::memcmp(expected.data(), in, length) != 0)
                for (std::uint32_t i = 0; i < length && difference == UINT64_MAX; ++i)
                    if (expected[i] != in[i])
                        difference = h->position + i;
            hold.lock();
            t.checked_ += length;
            if (t.difference_ == UINT64_MAX)
                t.difference_ = difference;
            break;
        }
        case Kind::PipeWriter: {
            Pipe &p = t.pipe_;
            for (std::uint32_t done = 0; done < length;) {
                if (p.used == p.ring.size() && !p.readerGone) {
                    if (p.readerWaits)
                        t.changed_.notify_all();
                    p.writerWaits = true;
                    t.changed_.wait(hold, [&] { return p.used < p.ring.size() || p.readerGone; });
                    p.writerWaits = false;
                }
                if (p.readerGone)
                    return ZK_ERROR_FILE_WRITE;
                const std::size_t tail = (p.head + p.used) % p.ring.size();
                const std::size_t piece =
                    std::min({std::size_t(length - done), p.ring.size() - p.used, p.ring.size() - tail});
                std::memcpy(p.ring.data() + tail, in + done, piece);
                p.used += piece;
                p.total += piece;
                done += static_cast<std::uint32_t>(piece);
            }
            // The reader waits for a whole chunk: woken once it is there.
            if (p.readerWaits)
                t.changed_.notify_all();
            break;
        }
        default:
            return ZK_ERROR_FILE_WRITE;
        }
        h->position += length;
        return 0;
    }

    static int remove(ZkFileCtx *ctx, void **handle, const char *name) {
        if (handle != nullptr && *handle != nullptr)
            close(ctx, handle);
        TestFiles &t = of(ctx);
        std::lock_guard<std::mutex> hold(t.mutex_);
        return t.stored.erase(name) != 0 ? 0 : int(ZK_ERROR_ENTRY_NOT_FOUND);
    }

    static int rename(ZkFileCtx *ctx, const char *from, const char *to) {
        TestFiles &t = of(ctx);
        std::lock_guard<std::mutex> hold(t.mutex_);
        const std::string a = from, b = to;
        if ((b == t.refuseRenameTo && a.find(".qxtmp-") != std::string::npos) || t.stored.count(b) != 0)
            return ZK_ERROR_FILE_RENAME;
        t.renames.emplace_back(a, b);
        const auto found = t.stored.find(a);
        if (found != t.stored.end()) {
            t.stored[b] = std::move(found->second);
            t.stored.erase(a);
        } else if (!under(a, t.pipeName) && !under(a, t.checkedName)) {
            return ZK_ERROR_FILE_RENAME;
        }
        return 0;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Pipe pipe_;
    std::uint64_t checked_ = 0;
    std::uint64_t difference_ = UINT64_MAX;
};

// Loads a new POSIX file context as ctx's default in place of the one
// loaded.
inline bool restorePosixFiles(ZkLibCtx *ctx) {
    ZkFileCtx *files = nullptr;
    if (ZkCreateFileCtx(ctx, ZkFileImplPOSIX, nullptr, &files) != 0)
        return false;
    const bool ok = ZkSetLibCtxParam(ctx, ZkLibCtxParamFileCtx, nullptr) == 0 &&
                    ZkSetLibCtxParam(ctx, ZkLibCtxParamFileCtx, files) == 0;
    ZkDestroyFileCtx(&files);
    return ok;
}

} // namespace lumotarnix
