// The precompiled header of test executables: the common set plus GoogleTest.
#pragma once

#include "pch.h"

#ifdef __cplusplus
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#endif
