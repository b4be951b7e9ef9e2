#pragma once

// Where the checkout and its build folder lie, for the tests and benchmarks that read fixtures
// or run tools from them. KESTRY_SOURCE_DIR and KESTRY_BINARY_DIR expand to these calls: the
// paths live in one small source file that each build folder writes for itself, so no test
// source compiles to a different object in another checkout, and a compiler cache that one
// checkout filled serves a fresh clone elsewhere.
const char* kestry_test_source_dir();
const char* kestry_test_binary_dir();
