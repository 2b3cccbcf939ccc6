# Common flags and the helpers every layer uses.

add_library(ost_flags INTERFACE)
target_compile_options(ost_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  # Value and derivative paths must round identically.
  -ffp-contract=off -fno-fast-math)
if(OST_SANITIZE)
  target_compile_options(ost_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ost_flags INTERFACE -fsanitize=address,undefined)
endif()

# ost_library(<target> DEPS <targets...>)
# A static library of every source file in the calling folder.
function(ost_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${srcs})
  target_link_libraries(${target} PUBLIC ost_flags ${ARG_DEPS})
endfunction()

# ost_fast_sources(<target> <files...>)
# Sources of <target> whose loops run in every model evaluation of a fit
# build at -O3 in every configuration but Debug.
function(ost_fast_sources target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O3>)
endfunction()

# ost_tests(<folder relative to tests/> DEPS <targets...>)
# One GoogleTest executable for all *_test.cpp files of a folder.
function(ost_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ost_flags ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE OST_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    OST_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# ost_bench(<name> <sources...> DEPS <targets...>)
function(ost_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ost_flags ${ARG_DEPS} benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE OST_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")
endfunction()
