#include "high/high_a.h"
