// strings.h - the string and number-text utilities, for the code that has
// always included them from here.  They live in the object layer so that the
// providers can use them too.
#pragma once

#include "qbr-core/crypto/object/strings.h"
