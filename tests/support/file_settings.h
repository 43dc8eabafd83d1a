// file_settings.h - the one source of the target each test file's list
// names (qbr_add_test, tests/CMakeLists.txt).  That target compiles
// nothing: it carries the libraries, definitions and include directories a
// list adds for its files, which compile in their executable.
#pragma once
