#pragma once
// Fault: reaches up into room high, which low does not use.
#include "high/high_a.h"
