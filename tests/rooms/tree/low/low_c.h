#pragma once
// The same include as low_b.h, but listed as WRONG_WAY: not a fault.
#include "high/high_a.h"
