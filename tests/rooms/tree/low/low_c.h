#pragma once
// The same include as low_b.h, listed as WRONG_WAY: still a fault, and so is the entry.
#include "high/high_a.h"
