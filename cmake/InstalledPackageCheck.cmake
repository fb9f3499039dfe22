# Installs a build tree to a fresh prefix and builds examples/library against it, as a user's
# project would, then runs the program and the installed command line.
# cmake -DBUILD=dir -DSOURCE=dir -DWORK=dir -DGENERATOR=name -DCXX=compiler -P this file
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
run("configuring the consumer" ${CMAKE_COMMAND} -S "${SOURCE}/examples/library" -B "${WORK}/consumer"
    -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}"
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
run("building the consumer" ${CMAKE_COMMAND} --build "${WORK}/consumer")
run("the consumer" "${WORK}/consumer/sample_matrix")
if(NOT output MATCHES "^[0-9]+ prototypes, cost [0-9.]+\nrow [0-9]+ stands for [0-9]+ rows\n")
  message(FATAL_ERROR "the consumer printed:\n${output}")
endif()

# The installed command line samples the example data as the build's own does.
file(COPY "${SOURCE}/examples/sample.txt" DESTINATION "${WORK}/run")
run("the installed command line" "${prefix}/bin/sampling" sample.txt 0.2 0 -i 0 -d "${WORK}/run/")
if(NOT output MATCHES "\nSampling done PROTAS\\(0.200000\\):\\(300,2\\);40,0.197727\ndone")
  message(FATAL_ERROR "the installed command line printed:\n${output}")
endif()
message(STATUS "installed to ${prefix}; examples/library built and ran against it")
