#pragma once
// Fault: room high is neither used by side nor above it; side is told to add it to its USES.
#include "high/high_a.h"
