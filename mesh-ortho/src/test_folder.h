#pragma once

#include "base/test_support.h"

namespace mesh_ortho::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
using kestry::testing::TestFolder;

}  // namespace mesh_ortho::testing
