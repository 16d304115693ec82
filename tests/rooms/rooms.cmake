# What the room_includes_catch_faults test declares for the small tree beside it: high uses mid
# and low, mid uses low, low uses nothing, and side uses low (neither above nor below high). The
# tree breaks these on purpose (see its files), and low lists two wrong-way includes, one that
# occurs and one that does not: both entries are faults, and the include is refused as well.
set(VELTRA_ROOMS "low;mid;high;side")
set(VELTRA_ROOM_low_USES "")
set(VELTRA_ROOM_low_SOURCES "low.cpp")
set(VELTRA_ROOM_low_WRONG_WAY "low_c.h;high/high_a.h;low.cpp;high/high_a.h")
set(VELTRA_ROOM_mid_USES "low")
set(VELTRA_ROOM_mid_SOURCES "")
set(VELTRA_ROOM_mid_WRONG_WAY "")
set(VELTRA_ROOM_high_USES "mid;low")
set(VELTRA_ROOM_high_SOURCES "high.cpp")
set(VELTRA_ROOM_high_WRONG_WAY "")
set(VELTRA_ROOM_side_USES "low")
set(VELTRA_ROOM_side_SOURCES "")
set(VELTRA_ROOM_side_WRONG_WAY "")
set(VELTRA_LISTED_FOLDERS "")
