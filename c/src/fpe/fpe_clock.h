// fpe_clock.h - the clock of the Lumo FPE objects' 60-second rebuild: the
// time of each binding and of each check comes from here, so that tests
// can age an object without waiting.  Process-wide; change it only while
// no object is in use.
#pragma once

#include <ctime>

namespace qx {

using FPEClock = std::time_t (*)();

// The clock in use (std::time by default); assign to replace it.
FPEClock &fpeClock();
// Puts the platform's clock back.
void resetFPEClock();

} // namespace qx
