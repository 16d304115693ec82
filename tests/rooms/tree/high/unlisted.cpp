// Fault: a source of room high that its SOURCES leave out.
#include "high/high_a.h"
