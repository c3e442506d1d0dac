# Run with cmake -P; see CMakeLists.txt beside this file.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_host_output what)
  if(NOT LAST_OUTPUT MATCHES "notified 0x0101 \\(status 0\\): ping 3\ndone\n")
    message(FATAL_ERROR "${what} printed:\n${LAST_OUTPUT}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f include/pelorin64.h include/pelorin64_sim.h lib/cmake/Pelorin64/Pelorin64Config.cmake
          lib/cmake/Pelorin64/Pelorin64ConfigVersion.cmake lib/pkgconfig/pelorin64sim.pc bin/pelorin)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()

# find_package
run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE=${EXAMPLE}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("run the consumer" ${WORK_DIR}/consumer/host)
expect_host_output("the find_package host")

# pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run("pkg-config" ${PKG_CONFIG} --cflags --libs pelorin64sim)
separate_arguments(pc_flags UNIX_COMMAND "${LAST_OUTPUT}")
separate_arguments(extra_flags UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
run("build with pkg-config" ${C_COMPILER} -std=c99 -pthread ${extra_flags} ${EXAMPLE} ${pc_flags}
    -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/host_pc)
run("run the pkg-config host" ${WORK_DIR}/host_pc)
expect_host_output("the pkg-config host")

# The installed tool finds the installed library by itself.
run("the installed pelorin" ${prefix}/bin/pelorin read Heart 0x0200)
if(NOT LAST_OUTPUT MATCHES "value: 57  \\(87 %\\)")
  message(FATAL_ERROR "the installed pelorin printed:\n${LAST_OUTPUT}")
endif()
