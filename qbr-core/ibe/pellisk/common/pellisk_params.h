// pellisk_params.h - what the secure mail's parameters share with its
// writer and reader.  The parameter functions themselves and the mail's
// creation, parameter and verify calls are declared in tarnix_object.h.
#pragma once

#include "qbr-core/ibe/pellisk/common/tarnix_object.h"

namespace qbr::tarnix {

// Values of the NewLineCharacter parameters: LF, and CR LF (0x0D0A).
inline constexpr ZkU32 kNewlineLF = 10;
inline constexpr ZkU32 kNewlineCRLF = 0x0D0A;

} // namespace qbr::tarnix
