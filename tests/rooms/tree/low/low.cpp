#include "low/low_a.h"
