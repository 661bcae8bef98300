# Delay-load import libraries (mingw-w64): a DLL imported through one is not
# loaded when the program starts but at the first call of one of its
# functions, like MSVC's /DELAYLOAD. The program's hook (the helper's
# __pfnDliNotifyHook2, src/platform/system_libraries_windows.cpp) loads it
# from the system directory only.
#
# As a function, at configure time:
#   sizemole_delay_imports(TARGET dll...)   dll without ".dll": ws2_32
# makes lib<dll>_delay.a for each from the toolchain's own import library
# (all its function exports) and links TARGET against them, so that every
# call into those DLLs from TARGET and what links it goes through the
# helper. They come before the compiler's default libraries on the link
# line, so their definitions win.
#
# As a script (cmake -P), at build time, for one DLL:
#   -DNM= -DDLLTOOL= -DIMPORT_LIB= -DDLL= -DDEF= -DOUT=

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  # The functions the import library imports: those with both a thunk (T)
  # and an import slot (__imp_); data exports cannot be bound late.
  execute_process(COMMAND ${NM} -g --defined-only ${IMPORT_LIB}
                  OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" lines "${symbols}")
  set(thunks)
  set(slots)
  foreach(line IN LISTS lines)
    if(line MATCHES " T ([A-Za-z0-9_@?$]+)$")
      list(APPEND thunks ${CMAKE_MATCH_1})
    elseif(line MATCHES " I __imp_([A-Za-z0-9_@?$]+)$")
      list(APPEND slots ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(def "LIBRARY ${DLL}.dll\nEXPORTS\n")
  list(REMOVE_DUPLICATES slots)
  list(SORT slots)
  set(count 0)
  foreach(name IN LISTS slots)
    if(name IN_LIST thunks)
      string(APPEND def "${name}\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${IMPORT_LIB} imports no function of ${DLL}.dll")
  endif()
  file(WRITE ${DEF} "${def}")
  execute_process(COMMAND ${DLLTOOL} --input-def ${DEF} --dllname ${DLL}.dll
                          --output-delaylib ${OUT}
                  COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()

function(sizemole_delay_imports target)
  set(dir ${CMAKE_BINARY_DIR}/delay-imports)
  file(MAKE_DIRECTORY ${dir})
  set(libs)
  foreach(dll IN LISTS ARGN)
    find_library(SIZEMOLE_IMPORT_LIB_${dll} NAMES lib${dll}.a REQUIRED NO_CACHE)
    set(out ${dir}/lib${dll}_delay.a)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
              -DIMPORT_LIB=${SIZEMOLE_IMPORT_LIB_${dll}} -DDLL=${dll} -DDEF=${dir}/${dll}.def
              -DOUT=${out} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${SIZEMOLE_IMPORT_LIB_${dll}} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Delay-load import library for ${dll}.dll")
    list(APPEND libs ${out})
  endforeach()
  add_custom_target(${target}_delay_imports DEPENDS ${libs})
  add_dependencies(${target} ${target}_delay_imports)
  target_link_libraries(${target} PUBLIC ${libs})
  # The hook lives in the program's library: pulled in wherever it links,
  # before the runtime's own empty one can be.
  target_link_options(${target} INTERFACE -Wl,--undefined=__pfnDliNotifyHook2)
endfunction()
