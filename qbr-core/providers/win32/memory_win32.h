// memory_win32.h - internal calls of the Windows memory provider.
#pragma once

// Test hook: after `allocations` further successful allocations every
// allocation of every ZkMemoryImplWin32 table fails, until called again with
// -1.  A huge request would take the system minutes to refuse; this makes
// the failure paths reachable at once.
void CorxWin32MemoryFailAfter(long allocations);
