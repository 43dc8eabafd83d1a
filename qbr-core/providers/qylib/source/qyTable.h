// qyTable.h - the qy library's name/value table: a chain of entries headed
// by one entry without name or value.
#pragma once

#include "quiblumo/zk_types.h"

// Entries after the head follow the order in which their names were first
// put; names are unique.  A NULL name compares as the empty string, so the
// empty name "" lands on the head entry.
struct qyTable {
    char *name;  // owned, NUL-terminated; NULL in the head entry
    char *value; // owned, NUL-terminated
    qyTable *next;
};

// A table of one zeroed head entry.  ZK_ERROR_MEMORY.
int qyTableCreate(qyTable **table, ZkLibCtx *ctx);

// Stores a copy of value under name: replaces the value of the entry of that
// name (exact, case-sensitive), else appends a new entry with copies of name
// and value.  ZK_ERROR_MEMORY with the table unchanged; ZK_ERROR_NULL_ARG for
// a NULL table, name or value.
int qyTablePut(qyTable *table, const char *name, const char *value, ZkLibCtx *ctx);

// The value stored under name, or NULL (also for a NULL table or name).
// Never fails; returns 0.
int qyTableGet(const qyTable *table, const char *name, const char **value, ZkLibCtx *ctx);

// Frees every entry with its name and value and clears *table.
void qyTableFree(qyTable **table, ZkLibCtx *ctx);
