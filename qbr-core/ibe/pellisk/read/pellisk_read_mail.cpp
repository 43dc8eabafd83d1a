// pellisk_read_mail.cpp - the secure-mail reader: its implementation and
// its slots.  The text (armour, policy header lines, Base64 body) is read by
// qbr::pellisk::MailArmourReader; the decoded EnvelopedData goes to the
// EnvelopedData reader, whose SignedData content is split into the content
// descriptor and the caller's data as for the version-1 file
// (read_pellisk.h).
//
// Output protocol: data is handed out only when the whole of what a step
// produced fits; otherwise the call answers ZK_ERROR_BUFFER_TOO_SMALL with
// the length needed.  Text taken before that (it may already be decoded)
// is counted in *consumed and kept inside the reader; the caller repeats
// with the input not yet consumed and a larger buffer.  The reader takes
// the text in pieces of at most 4 KiB and takes no more once data is
// waiting for room, so what it holds stays small.  Final takes the rest of
// the text and hands out all data still waiting at once.  Text after the
// armour end line is taken and ignored, by Update and Final alike: a call
// offered input always takes some, hands out data or answers a status.
//
// Nothing handed out is authenticated until Final has succeeded and the
// verify call has answered 1: the content cipher (CBC) has no integrity of
// its own.
#include "qbr-core/ibe/pellisk/read/pellisk_read_mail.h"

#include <cstring>
#include <new>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/pellisk/read/pellisk_read_armour.h"
#include "qbr-core/ibe/pellisk/read/read_pellisk.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ErrorSite;
using namespace qbr::tarnix;

constexpr const char kTypeSource[] = "qbr-core/ibe/pellisk/read/jqreadtype";
constexpr const char kSource[] = "qbr-core/ibe/pellisk/read/jqread";
constexpr ZkU32 kUnlimited = 0xFFFFFFFFu;
constexpr ZkU32 kTextPiece = 4096;

// What the mail reader keeps beside the shared reader context.
struct MailText {
    qbr::pellisk::MailArmourReader armour;
    std::vector<std::uint8_t> decoded; // decoded bytes not yet given to the EnvelopedData reader
    std::size_t decodedAt = 0;
};

MailText *mailOf(CorxReadPelliskCtx *context) { return static_cast<MailText *>(context->mailText); }

void destroyMailCtx(ZkTarnixObject *object, void *block) {
    if (object == nullptr || block == nullptr)
        return;
    auto *context = static_cast<CorxReadPelliskCtx *>(block);
    delete mailOf(context);
    context->mailText = nullptr;
    CorxReadPelliskCtxDestroy(object, block);
}

bool decodedWaiting(const MailText *mail) { return mail->decodedAt < mail->decoded.size(); }

// The object's state word and fields from where the reader stands.
void publish(ZkTarnixObject *object, CorxReadPelliskCtx *context) {
    MailText *mail = mailOf(context);
    object->formatVersion = mail->armour.version();
    object->dataLen = mail->armour.bodyLength();
    object->dataTaken = mail->armour.bodyRead();
    if (decodedWaiting(mail))
        object->state = kMailDecoded;
    else if (context->dataLen != 0 && context->descriptorState == kDescComplete)
        object->state = kMailDecrypted;
    else
        object->state = mail->armour.state();
}

// Keeps the header lines in the context once the armour's header is read.
int keepHeader(ZkTarnixObject *object, CorxReadPelliskCtx *context, const ErrorSite &err) {
    MailText *mail = mailOf(context);
    const std::string &header = mail->armour.headerLines();
    if (context->headerLines != nullptr || header.empty() ||
        mail->armour.state() <= qbr::pellisk::kMailReadHeader)
        return 0;
    context->headerLines = reinterpret_cast<std::uint8_t *>(qbr::tableCopyText(
        memoryOf(object), header.data(), static_cast<ZkU32>(header.size()), "keepHeader", __LINE__));
    if (context->headerLines == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    context->headerLinesLen = static_cast<ZkU32>(header.size());
    return 0;
}

// A step needs more output room than is left.  A call that has handed out
// data or taken text already ends there with 0 (the next call asks for the
// room); otherwise it answers 22 with the room the step needs, so that the
// same call repeated with that room gets past the step.
int roomOrProgress(ZkU32 written, ZkU32 consumed, ZkU32 needed, ZkU32 *outLength) {
    if (written != 0 || consumed != 0) {
        *outLength = written;
        return 0;
    }
    *outLength = needed;
    return ZK_ERROR_BUFFER_TOO_SMALL;
}

// The reading steps of Update and Final.  final: the whole text is taken
// (the last piece marked so) and data is kept for Final to hand out.
int readSteps(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
              std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength, bool final, const ErrorSite &err) {
    CorxReadPelliskCtx *context = readCtxOf(object);
    MailText *mail = mailOf(context);
    ZkU32 written = 0;
    bool toldLast = false;
    for (;;) {
        // Content waiting: descriptor lines collected, data handed out.
        if (context->dataLen != 0) {
            if (final) {
                if (int status = CorxJQCollectDescriptors(object, context, ZK_ERROR_INVALID_PELLISK_MSG, err);
                    status != 0)
                    return status;
            } else {
                ZkU32 n = 0;
                const int status =
                    CorxJQDoSignedDataRead(object, context, output != nullptr ? output + written : nullptr,
                                           outputSize - written, &n, ZK_ERROR_INVALID_PELLISK_MSG, err);
                if (status == ZK_ERROR_BUFFER_TOO_SMALL)
                    return roomOrProgress(written, *consumed, n, outLength);
                if (status != 0)
                    return status;
                written += n;
            }
        }
        // Decoded bytes waiting: into the EnvelopedData reader.  Content
        // past the descriptor block is limited to the room left.
        if (decodedWaiting(mail)) {
            const bool dataPhase = context->descriptorState == kDescComplete;
            const ZkU32 limit = final || !dataPhase ? kUnlimited : outputSize - written;
            const auto waiting = static_cast<ZkU32>(mail->decoded.size() - mail->decodedAt);
            const ZkU32 before = context->dataLen;
            ZkU32 used = 0, needed = 0;
            const int status = CorxJQEnvelopeToData(object, context, mail->decoded.data() + mail->decodedAt,
                                                    waiting, limit, &used, &needed, ZK_ERROR_INVALID_PELLISK_MSG, err);
            mail->decodedAt += used;
            if (status == ZK_ERROR_BUFFER_TOO_SMALL)
                return roomOrProgress(written, *consumed, needed, outLength);
            if (status == ZK_ERROR_CHOOSE_RECIPIENT && written != 0)
                break; // the data handed out first; the choice comes with the next call
            if (status != 0)
                return status;
            if (used != 0 || context->dataLen != before)
                continue;
            break; // nothing more goes in now
        }
        mail->decoded.clear();
        mail->decodedAt = 0;
        // More text, a piece at a time.  After the whole input of Final
        // the text reader is told once that nothing follows (an
        // unterminated armour end line, a CR at the very end).
        if (mail->armour.state() == qbr::pellisk::kMailReadArmourDone) {
            // Text after the armour end line (a signature, a quoted reply)
            // is taken and ignored, so that a caller feeding the reader
            // until its input is consumed comes to an end.
            *consumed = length;
            break;
        }
        if (*consumed >= length) {
            if (!final || toldLast)
                break;
            toldLast = true;
        }
        const ZkU32 left = length - *consumed;
        const ZkU32 piece = left < kTextPiece ? left : kTextPiece;
        const bool last = final && piece == left;
        toldLast = toldLast || last;
        std::size_t used = 0;
        const int status =
            mail->armour.readToLine(object->coder, err, input + *consumed, piece, last, used, mail->decoded);
        *consumed += static_cast<ZkU32>(used);
        if (int kept = keepHeader(object, context, err); kept != 0)
            return kept;
        if (status != 0)
            return status;
        if (used == 0 && piece != 0 && !decodedWaiting(mail))
            break; // the text reader needs more than this piece
    }
    *outLength = written;
    return 0;
}

} // namespace

int ZkPelliskImplRead(ZkTarnixObject **object, void *info, ZkU32 selector) {
    return qbr::Entry(kTypeSource, "ZkPelliskImplRead")
        .check(selector == ZK_SEL_PELLISK_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(object != nullptr && *object != nullptr, ZK_ERROR_INVALID_PELLISK_OBJ)
        .object(object != nullptr ? reinterpret_cast<ZkObject *>(*object) : nullptr, qbr::ObjectKind::Tarnix,
                ZK_ERROR_INVALID_PELLISK_OBJ)
        .rule([&] { return isFresh(*object); }, ZK_ERROR_INVALID_PELLISK_OBJ)
        .run([&](ErrorSite &err) {
            ZkTarnixObject *mailObject = *object;
            err.setObject(mailObject);
            CorxReadPelliskCtx *context = nullptr;
            if (int status = CorxBuildReadPelliskCtx(mailObject, info, &context, err); status != 0)
                return status;
            auto *mail = new (std::nothrow) MailText;
            if (mail == nullptr) {
                CorxReadPelliskCtxDestroy(mailObject, context);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            context->mailText = mail;
            ZkBase64Info base64{64, 0x0D0A, 1};
            if (int status =
                    ZkCreateAlgorithmObject(ctxOf(mailObject), ZkAlgorithmImplBase64, &base64, &mailObject->coder);
                status != 0) {
                destroyMailCtx(mailObject, context);
                return err.pass(status, __LINE__);
            }
            CorxTarnixSlots slots{};
            slots.readInit = CorxPelliskReadInit;
            slots.readUpdate = CorxPelliskReadUpdate;
            slots.readFinal = CorxPelliskReadFinal;
            slots.verify = CorxPelliskVerify;
            slots.encodeSize = CorxBase64GetEncodeDecodeSize;
            install(mailObject, kKindMail, kReaderCreated, slots, context, destroyMailCtx);
            return 0;
        });
}

int CorxPelliskReadInit(ZkTarnixObject *object) {
    ErrorSite err(nullptr, object, kSource, "CorxPelliskReadInit");
    if (object->state != kReaderCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "a reader reads one mail");
    if (object->signedData != nullptr)
        if (int status = ZkPkcs7ReadInit(object->signedData); status != 0)
            return err.pass(status, __LINE__);
    if (int status = ZkPkcs7ReadInit(object->envelopedData); status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxDecodeInit(object->coder); status != 0)
        return err.pass(status, __LINE__);
    mailOf(readCtxOf(object))->armour.reset();
    object->state = kMailInit;
    return 0;
}

namespace {

bool readingState(ZkU32 state) {
    return state == kMailInit || (state >= kMailArmourBegin && state <= kMailComplete);
}

} // namespace

int CorxPelliskReadUpdate(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                          std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxPelliskReadUpdate");
    *consumed = 0;
    *outLength = 0;
    if (input == nullptr)
        length = 0;
    if (output == nullptr)
        outputSize = 0;
    if (object->state >= kMailEnvFinal && object->state <= kMailDone) {
        *consumed = length; // past the armour: taken and ignored
        return 0;
    }
    if (!readingState(object->state))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    CorxReadPelliskCtx *context = readCtxOf(object);
    const int status = readSteps(object, input, length, consumed, output, outputSize, outLength, false, err);
    publish(object, context);
    if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL)
        *outLength = 0;
    return status;
}

int CorxPelliskReadFinal(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                         std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxPelliskReadFinal");
    *consumed = 0;
    *outLength = 0;
    if (input == nullptr)
        length = 0;
    if (output == nullptr)
        outputSize = 0;
    if (object->state == kMailDone) {
        *consumed = length; // past the armour: taken and ignored
        return 0;
    }
    CorxReadPelliskCtx *context = readCtxOf(object);
    if (readingState(object->state)) {
        context->finalFlag = 1;
        ZkU32 ignored = 0;
        int status = readSteps(object, input, length, consumed, output, outputSize, &ignored, true, err);
        publish(object, context);
        context->finalFlag = 0;
        if (status != 0)
            return status;
        if (mailOf(context)->armour.state() != qbr::pellisk::kMailReadArmourDone)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "the mail ends before its armour");
        object->state = kMailComplete;
        if (int collected = CorxJQCollectDescriptors(object, context, ZK_ERROR_INVALID_PELLISK_MSG, err);
            collected != 0)
            return collected;
        status = CorxJQFinishEnvelope(object, context, err);
        if (status == ZK_ERROR_CHOOSE_RECIPIENT)
            return status;
        if (status != 0)
            return err.raise(ZK_ERROR_INVALID_PELLISK_MSG, __LINE__, "the envelope or its signed content did not end");
        object->state = kMailSignedFinal;
    }
    if (object->state != kMailEnvFinal && object->state != kMailSignedFinal)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    object->state = kMailSignedFinal;
    if (context->dataLen != 0) {
        if (outputSize < context->dataLen) {
            *outLength = context->dataLen;
            return ZK_ERROR_BUFFER_TOO_SMALL;
        }
        std::memcpy(output, context->data, context->dataLen);
        *outLength = context->dataLen;
        DataBlock data(context);
        CorxJQBlockDrop(data.get(), context->dataLen);
    }
    object->state = kMailDone;
    return 0;
}
