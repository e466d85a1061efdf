# Compiles the tool as C99 and as C++98 with 16-bit wide characters, at each
# optimisation level, and fails if an object refers to an allocation function.
file(MAKE_DIRECTORY ${OUT})
foreach(language "c;-std=c99" "c++;-std=c++98")
  list(GET language 0 name)
  list(GET language 1 standard)
  foreach(level -O0 -O2 -Os)
    set(object ${OUT}/cleanup-${name}${level}.o)
    execute_process(
      COMMAND ${CXX} -x ${name} ${standard} -pedantic-errors -Wall -Wextra -Werror -fshort-wchar ${level}
              -I${INCLUDE} -c ${SOURCE} -o ${object}
      RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${standard} build of the tool failed (${level}):\n${errors}")
    endif()
    execute_process(COMMAND nm -u ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "nm failed on ${object}")
    endif()
    string(REGEX MATCHALL "[^\n]*(malloc|calloc|realloc|free|strdup|_Znw|_Zna|_Zdl|_Zda|__cxa_allocate)[^\n]*"
           found "${symbols}")
    if(found)
      message(FATAL_ERROR "the tool refers to allocation functions (${standard} ${level}): ${found}")
    endif()
  endforeach()
endforeach()
message(STATUS "C99 and C++98 builds of the tool: no allocation functions")
