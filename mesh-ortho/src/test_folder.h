#pragma once

#include "base/test_support.h"

namespace mesh_ortho::testing {

// A fresh folder of the test's own, removed with everything in it.
using kestry::testing::TestFolder;

}  // namespace mesh_ortho::testing
