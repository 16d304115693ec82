# cmake -DROOMS=<build>/veltra_rooms.cmake -DSOURCE_DIR=<project> -P check_rooms.cmake
#
# Checks the source tree against the rooms the CMake files declare (cmake/VeltraRooms.cmake):
# - every `#include "<folder>/<header>"` of a header in the tree, in any file of a room's folder,
#   goes to the room itself or to a room it USES; an include that goes up (to a room that uses
#   this one, directly or through others) is refused with the rooms' order between the two and
#   where what it needs should go instead;
# - no room lists a WRONG_WAY include: an upward include is never excused;
# - every .cpp in a room's folder is in its SOURCES, every .cpp in a folder of tests/ in that
#   folder's list;
# - every folder holding .h or .cpp files (outside tests/, bench/, fuzz/, viewer/ and the like)
#   is a room.
# Prints one line per fault and fails when there is any.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOMS OR NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DROOMS=<rooms file> -DSOURCE_DIR=<source tree> -P check_rooms.cmake")
endif()
include(${ROOMS})

set(faults 0)
macro(fault text)
  message("${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

# Folders that hold no rooms: tests and tools of the build, each with its own lists.
set(not_rooms tests bench fuzz viewer examples docs cmake scripts build .git .ci node_modules)

foreach(folder IN LISTS VELTRA_ROOMS)
  string(REPLACE "/" "_" id ${folder})
  set(room_of_${id} ${folder})
endforeach()

# The rooms from `from` down to `to` along USES, as "from -> ... -> to" in `out`, or empty when
# `from` does not reach `to` (so `to` is not below it).
function(room_path from to out)
  set(${out} "" PARENT_SCOPE)
  if(from STREQUAL to)
    set(${out} "${to}" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "/" "_" from_id ${from})
  foreach(next IN LISTS VELTRA_ROOM_${from_id}_USES)
    if(next IN_LIST visited_rooms)
      continue()
    endif()
    list(APPEND visited_rooms ${next})
    set(visited_rooms ${visited_rooms} PARENT_SCOPE)
    room_path(${next} ${to} rest)
    if(rest)
      set(${out} "${from} -> ${rest}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Every folder with sources is a room.
file(GLOB top LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(dir IN LISTS top)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${dir} OR dir IN_LIST not_rooms OR EXISTS ${SOURCE_DIR}/${dir}/CMakeCache.txt)
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp)
  set(seen)
  foreach(f IN LISTS files)
    get_filename_component(folder ${f} DIRECTORY)
    if(folder IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${folder})
    if(NOT folder IN_LIST VELTRA_ROOMS)
      fault("${folder} holds sources but is no room: declare it with veltra_room(${folder} SOURCES ... USES ...) in the CMake file that builds it")
    endif()
  endforeach()
endforeach()

foreach(folder IN LISTS VELTRA_ROOMS)
  string(REPLACE "/" "_" id ${folder})
  set(uses ${VELTRA_ROOM_${id}_USES})
  set(sources ${VELTRA_ROOM_${id}_SOURCES})
  # WRONG_WAY comes in pairs <file> <header>: each is a fault, as is its include (below).
  set(wrong_way ${VELTRA_ROOM_${id}_WRONG_WAY})
  list(LENGTH wrong_way n)
  set(i 0)
  while(i LESS n)
    math(EXPR j "${i} + 1")
    list(GET wrong_way ${i} wf)
    list(GET wrong_way ${j} wh)
    fault("room ${folder}: WRONG_WAY ${wf} ${wh}: no include may go up the rooms' order, so none is excused: remove the entry (and the include, if it still occurs)")
    math(EXPR i "${i} + 2")
  endwhile()

  file(GLOB cpps RELATIVE ${SOURCE_DIR}/${folder} ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(f IN LISTS cpps)
    if(NOT f IN_LIST sources)
      fault("${folder}/${f} is in room ${folder}'s folder but not in its SOURCES")
    endif()
  endforeach()

  file(GLOB files RELATIVE ${SOURCE_DIR}/${folder} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(f IN LISTS files)
    file(STRINGS ${SOURCE_DIR}/${folder}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "\"([^\"]+)\"")
        continue()
      endif()
      set(header ${CMAKE_MATCH_1})
      if(NOT EXISTS ${SOURCE_DIR}/${header})
        continue()  # not a header of the tree (a generated or a system one)
      endif()
      get_filename_component(to ${header} DIRECTORY)
      if(to STREQUAL folder OR to IN_LIST uses)
        continue()
      endif()
      if(to IN_LIST VELTRA_ROOMS)
        set(visited_rooms)
        room_path(${to} ${folder} order)
        if(order)
          fault("${folder}/${f}: #include \"${header}\" goes up: the rooms run ${order} (each uses the next), so ${folder} may not use ${to}. Move what it needs from ${header} down into ${folder} or a room below it, or declare it in ${folder} and define it in ${to}")
        else()
          fault("${folder}/${f}: #include \"${header}\" goes to room ${to}, which room ${folder} does not use: add ${to} to the USES of ${folder} if it lies below it")
        endif()
      else()
        fault("${folder}/${f}: #include \"${header}\" goes to ${to}, which is no room")
      endif()
    endforeach()
  endforeach()

endforeach()

# Test programs: every .cpp of a tests/ folder is listed.
if(IS_DIRECTORY ${SOURCE_DIR}/tests)
  file(GLOB test_cpps RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/tests/*/*.cpp)
  foreach(f IN LISTS test_cpps)
    get_filename_component(folder ${f} DIRECTORY)
    get_filename_component(name ${f} NAME)
    string(REPLACE "/" "_" id ${folder})
    if(NOT folder IN_LIST VELTRA_LISTED_FOLDERS)
      fault("${f}: ${folder} has no list of sources in tests/CMakeLists.txt")
    elseif(NOT name IN_LIST VELTRA_LISTED_${id})
      fault("${f} is not in the list of ${folder} in tests/CMakeLists.txt")
    endif()
  endforeach()
endif()

if(faults GREATER 0)
  message(FATAL_ERROR "check_rooms: ${faults} faults")
endif()
message("rooms: ${VELTRA_ROOMS}: no faults")
