# What the room_includes_catch_faults test declares for the small tree beside it: room high
# uses room low, low uses nothing. The tree breaks these on purpose, three times (see its
# files), and low lists a wrong-way include that does not occur; the check must name each fault.
set(VELTRA_ROOMS "low;high")
set(VELTRA_ROOM_low_USES "")
set(VELTRA_ROOM_low_SOURCES "low.cpp")
set(VELTRA_ROOM_low_WRONG_WAY "low_c.h;high/high_a.h;low.cpp;high/high_a.h")
set(VELTRA_ROOM_high_USES "low")
set(VELTRA_ROOM_high_SOURCES "high.cpp")
set(VELTRA_ROOM_high_WRONG_WAY "")
set(VELTRA_LISTED_FOLDERS "")
