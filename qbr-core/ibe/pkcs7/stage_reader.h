// stage_reader.h - the element feed that the streaming readers of a
// content's body (SignedData, DigestedData, EnvelopedData) share.
//
// One Update call moves through the body in stages, each reading one DER
// element (or a run of them) that may arrive split over several calls.  The
// reader keeps what the read record counts (bytes of the current stage, body
// bytes left) and refuses an element whose stated length runs past the body,
// so that a declared length inside the content can never make the reader
// consume bytes that belong to whatever follows the content.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_status.h"

namespace qbr::p7 {

class StageReader {
public:
    // input and length are the caller's cursor over the call's input; they
    // move as elements are taken.  stageLeft is the reader's own "body bytes
    // left when the stage began"; bodyName names the content in the error
    // text of an element that runs past it.
    StageReader(ZkPkcs7Object *object, CorxP7ReadInfoStruct *record, std::uint64_t &stageLeft,
                const std::uint8_t *&input, ZkU32 &length, ZkU32 *consumed, const ErrorSite &err,
                const char *pastBodyText) noexcept
        : ctx_(ctxOf(object)), object_(object), record_(record), stageLeft_(stageLeft), input_(input),
          length_(length), consumed_(consumed), err_(err), pastBodyText_(pastBodyText),
          bodyLeft_(record->declaredLen - record->contentRead) {
        *consumed_ = 0;
    }

    // Body bytes not yet read.
    std::uint64_t bodyLeft() const noexcept { return bodyLeft_; }

    // Whether `rest` more bytes end the body.  While the parent still
    // counts padding in the length (lengthPending), they must end within
    // it, and the length they end is owed to the driver, which compares it
    // once the length is known; two elements owing different lengths
    // cannot both end the body.
    bool endsBody(std::uint64_t rest) noexcept {
        if (record_->lengthPending == 0)
            return rest == bodyLeft_;
        if (rest > bodyLeft_)
            return false;
        const std::uint64_t length = record_->declaredLen - (bodyLeft_ - rest);
        if (record_->endOwed != 0 && record_->owedLength != length)
            return false;
        record_->endOwed = 1;
        record_->owedLength = length;
        return true;
    }

    // Consumes n bytes of the input (n <= the input left).
    void take(ZkU32 n) noexcept {
        input_ += n;
        length_ -= n;
        *consumed_ += n;
        bodyLeft_ -= n;
        record_->stageBytes += n;
    }

    // Begins the stage `state` at the current position.
    void nextStage(ZkU32 state) noexcept {
        CorxResetDerElement(&record_->element);
        record_->stageBytes = 0;
        stageLeft_ = bodyLeft_;
        object_->state = state;
    }

    // Feeds the input to the current element (CorxGetNextDerElement's
    // outer, tag and collect).  True when the element is complete; false
    // when it needs more input (status 0) or failed (status set, recorded).
    bool feed(ZkU32 outer, ZkU32 tag, ZkU32 collect, int &status) {
        CorxDerElement &element = record_->element;
        ZkU32 used = 0;
        status = CorxGetNextDerElement(ctx_, input_, length_, outer, tag, collect, &element, &used);
        if (status != 0) {
            status = err_.pass(status, __LINE__);
            return false;
        }
        take(used);
        if (element.tag != 0 && element.needed > stageLeft_) {
            status = err_.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, pastBodyText_);
            return false;
        }
        return element.complete == 1;
    }

private:
    ZkLibCtx *ctx_;
    ZkPkcs7Object *object_;
    CorxP7ReadInfoStruct *record_;
    std::uint64_t &stageLeft_;
    const std::uint8_t *&input_;
    ZkU32 &length_;
    ZkU32 *consumed_;
    const ErrorSite &err_;
    const char *pastBodyText_;
    std::uint64_t bodyLeft_;
};

} // namespace qbr::p7
