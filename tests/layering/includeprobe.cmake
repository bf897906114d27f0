# cmake -DCOMPILER=<c++> -DFLAGS=<file> -DWORK_DIR=<dir> -DREACHABLE=<headers>
#       -DUNREACHABLE=<headers> -P includeprobe.cmake
# Compiles, with the flags in FLAGS (one a line), one source that includes
# every REACHABLE header, which must compile, and for each UNREACHABLE header
# one source that includes it, which must fail because the file is not found.
file(STRINGS ${FLAGS} lines)
set(flags -std=c++20 -fPIC -fsyntax-only)
foreach(line IN LISTS lines)
  if(NOT line STREQUAL "-I" AND NOT line STREQUAL "-D")
    list(APPEND flags "${line}")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})

set(source ${WORK_DIR}/reachable.cpp)
set(content "")
foreach(header IN LISTS REACHABLE)
  string(APPEND content "#include \"${header}\"\n")
endforeach()
file(WRITE ${source} "${content}")
execute_process(COMMAND ${COMPILER} ${flags} ${source}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Headers this layer may use did not compile (${REACHABLE}):\n${output}")
endif()
message(STATUS "reachable: ${REACHABLE}")

foreach(header IN LISTS UNREACHABLE)
  string(MAKE_C_IDENTIFIER ${header} name)
  set(source ${WORK_DIR}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${source}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "A header of a higher layer compiled: ${header}")
  endif()
  string(REPLACE "." "\\." pattern ${header})
  if(NOT output MATCHES "${pattern}'?:? (No such file or directory|file not found)")
    message(FATAL_ERROR "Including ${header} failed, but not because it is out of reach:\n${output}")
  endif()
  message(STATUS "out of reach: ${header}")
endforeach()
