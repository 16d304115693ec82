# The Blender import test, run by CTest as cmake -P with
#   HOST      veltra-host
#   BLENDER   blender
#   SOURCE    the source tree
#   OUT       the test's output folder (kept: it holds the rendered picture)
# A short run of the fire example writes its last frames' volumes and points, in the host's
# axes and in Z-up axes; Blender runs scripts/blender/veltra_import.py on them exactly as the
# docs say, renders a small frame with Cycles on the CPU, then tests/blender/check_import.py
# checks the scene and the picture in the same session.

foreach(v HOST BLENDER SOURCE OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "import_test.cmake needs -D${v}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(frame 30)
# The voxel of the whole example's default export (a hundredth of its gas's extent at frame 60),
# so that the short run looks as the default export of the whole one does.
set(run ${HOST} run ${SOURCE}/examples/fire/scene.json --frames 0:${frame} --pictures none --quiet
    --only vdb,points --vdb-frames 26:${frame} --points-frames ${frame} --voxel-size 0.02)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status})")
  endif()
endfunction()

run_step("veltra-host run" ${run} --out ${OUT}/fire)
run_step("veltra-host run --up z" ${run} --out ${OUT}/fire-z --up z)

# Two threads, a small picture and few samples keep it within a few seconds on CI's two cores.
set(png ${OUT}/blender_fire_00${frame}.png)
set(ENV{VELTRA_ZUP_FOLDER} ${OUT}/fire-z)
run_step("Blender" ${BLENDER} -b --factory-startup -noaudio -t 2 --python-exit-code 1
         --python ${SOURCE}/scripts/blender/veltra_import.py
         --python ${SOURCE}/tests/blender/check_import.py
         -- ${OUT}/fire --render ${frame} --size 200x150 --samples 8 --output ${png} --save ${OUT}/fire.blend)
message("The picture: ${png}")
