// clientid.h - the client identifier as the rest of the Lumo layer uses it.
#pragma once

#include "quiblumo/qx_clientid.h"
