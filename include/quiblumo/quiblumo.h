/* quiblumo.h - the toolkit API in one include. */
#ifndef QUIBLUMO_QUIBLUMO_H
#define QUIBLUMO_QUIBLUMO_H

#include "zk_algorithm.h"
#include "zk_algorithms.h"
#include "zk_block_cipher.h"
#include "zk_cache.h"
#include "zk_der.h"
#include "zk_der_coders.h"
#include "zk_der_type_codes.h"
#include "zk_error.h"
#include "zk_ffx.h"
#include "zk_file.h"
#include "zk_fpe_packing.h"
#include "zk_kdf_keys.h"
#include "zk_key.h"
#include "zk_libctx.h"
#include "zk_memory.h"
#include "zk_mpint.h"
#include "zk_object.h"
#include "zk_openssl.h"
#include "zk_parameter.h"
#include "zk_random.h"
#include "zk_selectors.h"
#include "zk_status.h"
#include "zk_string.h"
#include "zk_surrender.h"
#include "zk_thread.h"
#include "zk_time.h"
#include "zk_types.h"

#endif /* QUIBLUMO_QUIBLUMO_H */
