#pragma once

// The temporary folder of the tests lives with the other test helpers.
#include "base/test_support.h"
