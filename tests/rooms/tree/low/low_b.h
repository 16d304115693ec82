#pragma once
// Fault: reaches up into room high, which uses low through mid.
#include "high/high_a.h"
