// fpeobj.h - the whole internal interface of the FPE object: its layout and
// format contract, and every step of its pipeline.
//
// The headers of the FPE object form one order, each including only those
// before it:
//
//   fpe_object.h    the layout, the format slots and the format word
//   fpe_convert.h   one pass through the character-set hook
//   fpe_saveinfo.h  what a decrypting object keeps to switch key numbers
//   fpemask.h       mask formats
//   fpe_init.h      building and keying the ciphers
//   fpe_process.h   one value through the ciphers (uses the masks)
//   fpekeynum.h     key numbers and random data (use init and processing)
//   fpeobj.h        all of them: for the object's life and parameters
//                   (fpeobj.cpp) and for whoever needs the whole object
//
// The formats (ibe/fpe) sit between fpe_object.h and the pipeline: they see
// the object through fpe_object.h alone, and the pipeline steps may use
// the formats' headers.
#pragma once

#include "qbr-core/ibe/api/fpe_object.h"
#include "qbr-core/ibe/api/fpe_convert.h"
#include "qbr-core/ibe/api/fpe_saveinfo.h"
#include "qbr-core/ibe/api/fpemask.h"
#include "qbr-core/ibe/api/fpe_init.h"
#include "qbr-core/ibe/api/fpe_process.h"
#include "qbr-core/ibe/api/fpekeynum.h"
