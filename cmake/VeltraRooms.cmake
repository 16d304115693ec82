# Rooms: one folder of sources, one library, and the rooms it may use.
#
# veltra_room(<folder> [MODULE] [NOT_BUILT] SOURCES <file>... [USES <folder>...] [LIBS <target>...]
#             [WRONG_WAY <file> <header> [<file> <header>...]])
#
# Makes the OBJECT library veltra_room_<folder, "/" as "_"> from the listed sources (file names
# relative to <folder>), linked PUBLIC to the rooms it USES and to the outside LIBS it compiles
# against; a folder of headers only makes an INTERFACE library. MODULE rooms are compiled the
# way every object of veltra.p must be: position independent, hidden visibility.
#
# The room_includes test (veltra_room_checks) holds every folder to what it declares: each
# `#include "<folder>/<header>"` in a room's files must name a header of the room itself or of a
# room it USES directly, every source file in a room's folder must be listed, and every folder of
# sources must be a room. An include that goes up (to a room that uses this one) fails with the
# rooms' order between the two and where what it needs should go; WRONG_WAY is still read, so
# that an entry written to excuse such an include fails the test too rather than passing
# unseen. Since the USES links must form no cycle (CMake refuses a cycle among object
# libraries), the declared direction is a true layering.

set(VELTRA_ROOMS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(veltra_room folder)
  cmake_parse_arguments(ARG "MODULE;NOT_BUILT" "" "SOURCES;USES;LIBS;WRONG_WAY" ${ARGN})
  string(REPLACE "/" "_" id ${folder})
  set(target veltra_room_${id})
  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${src})
      message(FATAL_ERROR "room ${folder}: ${src} is listed but does not exist")
    endif()
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${folder}/${src})
  endforeach()
  set(uses)
  foreach(dep IN LISTS ARG_USES)
    string(REPLACE "/" "_" dep_id ${dep})
    list(APPEND uses veltra_room_${dep_id})
  endforeach()
  list(LENGTH ARG_WRONG_WAY n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "room ${folder}: WRONG_WAY takes pairs of <file> <header>")
  endif()

  if(ARG_NOT_BUILT)
    # Nothing to compile or link here.
  elseif(sources)
    add_library(${target} OBJECT ${sources})
    target_link_libraries(${target} PUBLIC veltra_flags ${uses} ${ARG_LIBS})
    if(ARG_MODULE)
      set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE veltra_flags ${uses} ${ARG_LIBS})
  endif()

  set_property(GLOBAL APPEND PROPERTY VELTRA_ROOMS ${folder})
  set_property(GLOBAL PROPERTY VELTRA_ROOM_${id}_USES "${ARG_USES}")
  set_property(GLOBAL PROPERTY VELTRA_ROOM_${id}_SOURCES "${ARG_SOURCES}")
  set_property(GLOBAL PROPERTY VELTRA_ROOM_${id}_WRONG_WAY "${ARG_WRONG_WAY}")
endfunction()

# The objects of the given rooms, for a library or program assembled from them.
function(veltra_room_objects out)
  set(objects)
  foreach(folder IN LISTS ARGN)
    string(REPLACE "/" "_" id ${folder})
    if(TARGET veltra_room_${id})
      get_target_property(type veltra_room_${id} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        list(APPEND objects $<TARGET_OBJECTS:veltra_room_${id}>)
      endif()
    endif()
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# The source files of the given rooms, as full paths, for a program that compiles them again
# with settings of its own (the invariant checks' death tests).
function(veltra_room_sources out)
  set(files)
  foreach(folder IN LISTS ARGN)
    string(REPLACE "/" "_" id ${folder})
    get_property(sources GLOBAL PROPERTY VELTRA_ROOM_${id}_SOURCES)
    foreach(src IN LISTS sources)
      list(APPEND files ${PROJECT_SOURCE_DIR}/${folder}/${src})
    endforeach()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Sources listed outside the rooms (test programs), so that the check finds unlisted ones there
# too: <folder> relative to the project, files relative to it.
function(veltra_listed_sources folder)
  set_property(GLOBAL APPEND PROPERTY VELTRA_LISTED_FOLDERS ${folder})
  string(REPLACE "/" "_" id ${folder})
  set_property(GLOBAL PROPERTY VELTRA_LISTED_${id} "${ARGN}")
endfunction()

# Writes what the rooms declare to <build>/veltra_rooms.cmake and registers the tests that check
# the source tree against it. Called once, after every room is declared.
function(veltra_room_checks)
  get_property(rooms GLOBAL PROPERTY VELTRA_ROOMS)
  get_property(listed GLOBAL PROPERTY VELTRA_LISTED_FOLDERS)
  set(text "# Written by cmake/VeltraRooms.cmake: the rooms as the CMake files declare them.\n")
  string(APPEND text "set(VELTRA_ROOMS \"${rooms}\")\n")
  foreach(folder IN LISTS rooms)
    string(REPLACE "/" "_" id ${folder})
    foreach(what USES SOURCES WRONG_WAY)
      get_property(value GLOBAL PROPERTY VELTRA_ROOM_${id}_${what})
      string(APPEND text "set(VELTRA_ROOM_${id}_${what} \"${value}\")\n")
    endforeach()
  endforeach()
  string(APPEND text "set(VELTRA_LISTED_FOLDERS \"${listed}\")\n")
  foreach(folder IN LISTS listed)
    string(REPLACE "/" "_" id ${folder})
    get_property(value GLOBAL PROPERTY VELTRA_LISTED_${id})
    string(APPEND text "set(VELTRA_LISTED_${id} \"${value}\")\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/veltra_rooms.cmake "${text}")

  if(VELTRA_BUILD_TESTS)
    add_test(NAME room_includes
             COMMAND ${CMAKE_COMMAND} -DROOMS=${PROJECT_BINARY_DIR}/veltra_rooms.cmake
                     -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${VELTRA_ROOMS_DIR}/check_rooms.cmake)
    # The check itself: on a small tree whose declarations it breaks on purpose, it must name
    # the folder that is no room, both WRONG_WAY entries (the one whose include occurs and the
    # one whose include does not), each upward include with the rooms' order it breaks (also
    # the one an entry names), the unlisted source and the include into a room beside, not
    # below, and fail.
    set(fixture ${PROJECT_SOURCE_DIR}/tests/rooms)
    add_test(NAME room_includes_catch_faults
             COMMAND ${CMAKE_COMMAND} -DROOMS=${fixture}/rooms.cmake -DSOURCE_DIR=${fixture}/tree
                     -P ${VELTRA_ROOMS_DIR}/check_rooms.cmake)
    set_tests_properties(room_includes_catch_faults PROPERTIES
      PASS_REGULAR_EXPRESSION "stray holds sources but is no room.*room low: WRONG_WAY low_c.h high/high_a.h: no include may go up.*room low: WRONG_WAY low.cpp high/high_a.h: no include may go up.*low/low_b.h: #include \"high/high_a.h\" goes up: the rooms run high -> mid -> low [(]each uses the next[)], so low may not use high. Move what it needs from high/high_a.h down into low or a room below it, or declare it in low and define it in high.*low/low_c.h: #include \"high/high_a.h\" goes up: the rooms run high -> mid -> low.*high/unlisted.cpp is in room high.s folder but not in its SOURCES.*side/side_a.h: #include \"high/high_a.h\" goes to room high, which room side does not use: add high to the USES of side if it lies below it.*: 7 faults")
  endif()
endfunction()
