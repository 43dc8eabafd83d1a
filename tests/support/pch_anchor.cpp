// pch_anchor.cpp - the one file of the target that builds the test files'
// precompiled GoogleTest header; it holds nothing else.
