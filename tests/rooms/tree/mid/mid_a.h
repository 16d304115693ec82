#pragma once
// Room mid uses low: not a fault. It puts a room between high and low, so the order an upward
// include is refused with runs high -> mid -> low.
#include "low/low_a.h"
