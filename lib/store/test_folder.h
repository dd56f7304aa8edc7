// The store's tests and benchmarks take the shared temporary test folder.
#pragma once

#include "base/test_folder.h"
