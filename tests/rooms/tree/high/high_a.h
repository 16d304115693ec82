#pragma once
// Room high uses low: not a fault. A header outside the tree is not checked.
#include "low/low_a.h"
#include "gtest/gtest.h"
