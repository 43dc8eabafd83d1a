// fpe_options_ranges.h - the bounds of the packed and integer formats, from
// their "min", "max", "digits", "bytes" and "sign" options.
#pragma once

#include "c/src/fpe/fpe_options_scratch.h"
#include "qbr-core/crypto/util/error_site.h"

namespace qx::fpe {

// The options of a packed or integer format as read; NULL bounds were not
// given.
struct RangeOptions {
    const char *minimum = nullptr;
    const char *maximum = nullptr;
    int digits = -1;
    int sign = -1;
    int bytes = 0;
};

// The numbers format's bounds of a packed format of the given options:
// "max" defaults to digits nines, "min" to 0 (unsigned) or minus the
// maximum's nines.  Failures are recorded at err.
int packedBounds(const qbr::ErrorSite &err, QjLibCtx *ctx, Scratch &scratch, const RangeOptions &options,
                 const char **minimum, const char **maximum);

// The same for an integer format of 2, 4 or 8 bytes: the bounds default to
// the type's limits, and given bounds must be the canonical decimal text
// of a value of the type.
int integerBounds(const qbr::ErrorSite &err, QjLibCtx *ctx, Scratch &scratch, const RangeOptions &options,
                  const char **minimum, const char **maximum);

} // namespace qx::fpe
