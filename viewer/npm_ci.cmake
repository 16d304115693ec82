# Installs the viewer's npm packages exactly as package-lock.json pins them (npm ci), unless the
# ones in node_modules were installed from this very lock already: build folders share the
# source tree's node_modules, and npm ci would wipe it each time.
#   cmake -DNPM=<npm> -DDIR=<viewer folder> -DSTAMP=<file to touch> -P npm_ci.cmake
file(SHA256 "${DIR}/package-lock.json" lock)
set(mark "${DIR}/node_modules/.veltra-lock-sha256")
set(installed "")
if(EXISTS "${mark}")
  file(READ "${mark}" installed)
endif()
if(NOT installed STREQUAL lock)
  # No package needs its install script: esbuild's binary comes as a package of its own.
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --ignore-scripts
                  WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci in ${DIR} failed (${result}): the viewer page cannot be built")
  endif()
  file(WRITE "${mark}" "${lock}")
endif()
file(TOUCH "${STAMP}")
