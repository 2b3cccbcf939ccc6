# Common flags and the helpers every layer uses.

add_library(ost_flags INTERFACE)
target_compile_options(ost_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  # Tables leave trailing members to their default initializers on purpose.
  -Wno-missing-field-initializers
  # Value and derivative paths must round identically.
  -ffp-contract=off -fno-fast-math
  # RelWithDebInfo: no debug information unless OST_LINE_TABLES asks for
  # line tables (enough for backtraces and profiles). Either way the code is
  # the same; without it every unit compiles faster.
  $<$<CONFIG:RelWithDebInfo>:$<IF:$<BOOL:${OST_LINE_TABLES}>,-g1,-g0>>)
# GCC collects its own memory first when it holds 1 GB (by default 128 MB):
# the large units compile faster for a peak of about 1.5 GB instead of
# 1.3 GB. The code is the same.
if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
  target_compile_options(ost_flags INTERFACE
    --param=ggc-min-expand=100 --param=ggc-min-heapsize=1048576)
endif()
# lld links in a fraction of the default linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld OST_HAVE_LLD)
if(OST_HAVE_LLD)
  target_link_options(ost_flags INTERFACE -fuse-ld=lld)
endif()
if(OST_SANITIZE)
  target_compile_options(ost_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ost_flags INTERFACE -fsanitize=address,undefined)
endif()
# The level of the hot loops (ost_fast_sources and the libraries that ask
# for it). Clang at -O3 under UndefinedBehaviorSanitizer takes minutes for
# units it compiles in seconds at -O2 (8 minutes for one of models/hamilton):
# sanitized clang builds compile everything at -O2, Debug at -O0.
set(OST_FAST_LEVEL -O3)
if(OST_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES Clang)
  set(OST_FAST_LEVEL -O2)
  target_compile_options(ost_flags INTERFACE $<IF:$<CONFIG:Debug>,-O0,-O2>)
endif()
if(OST_FUZZ)
  # Coverage instrumentation of every library for the fuzz targets.
  target_compile_options(ost_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(OST_TSAN)
  target_compile_options(ost_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ost_flags INTERFACE -fsanitize=thread)
endif()

# ost_library(<target> [SEPARATE] [EXCLUDE <files...>] [PUBLIC <targets...>]
#             [PRIVATE <targets...>] [ALONE <files...>])
# A static library of every source file in the calling folder but the
# EXCLUDE ones. Headers are included by their path from the source root.
# PUBLIC lists what the library's own headers include; PRIVATE what only its
# sources use. scripts/check-layers.sh checks that no layer includes a
# higher one. The files compile in batches of six (unity build); ALONE
# lists those that define a file-local name another file of the folder
# defines too, SEPARATE makes every file compile on its own.
# Files with options of their own (ost_fast_sources) compile on their own.
function(ost_library target)
  cmake_parse_arguments(ARG "SEPARATE" "" "EXCLUDE;PUBLIC;PRIVATE;ALONE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${ARG_EXCLUDE})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ost_flags ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  if(NOT ARG_SEPARATE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  endif()
  foreach(file IN LISTS ARG_ALONE)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file}
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# ost_interactive(<targets...>)
# Window and report code and the tools, which run once per click or call
# rather than in every evaluation of a fit, build at -Og in RelWithDebInfo,
# as the tests do (-O1 with fewer passes): about 60 % of the compile time
# of -O2.
function(ost_interactive)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
  endforeach()
endfunction()

# ost_fast_sources(<target> <files...>)
# Sources of <target> whose loops run in every model evaluation of a fit
# build at -O3 (OST_FAST_LEVEL) in every configuration but Debug.
function(ost_fast_sources target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:${OST_FAST_LEVEL}>)
endfunction()

# ost_test_support(): what every test executable shares, made once before
# the first ost_tests call. Test sources compile with -Og (about half the
# time of -O2 and three quarters of -O1; the engine libraries they link keep
# the build type's flags, and without -ffast-math every level rounds alike) and
# with GoogleTest's header precompiled once. Precompiled headers are
# cacheable by ccache only with the sloppiness set below.
function(ost_test_support)
  add_library(ost_test_flags INTERFACE)
  target_link_libraries(ost_test_flags INTERFACE ost_flags GTest::gtest GTest::gmock)
  target_include_directories(ost_test_flags INTERFACE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(ost_test_flags INTERFACE
    OST_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    OST_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")
  # -fPIC everywhere: the tests that link Qt compile position-independent,
  # and a precompiled header serves only code built with its own setting.
  target_compile_options(ost_test_flags INTERFACE $<$<CONFIG:RelWithDebInfo>:-Og> -fPIC)

  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ost_test_pch.cpp CONTENT "")
  add_library(ost_test_pch OBJECT ${CMAKE_CURRENT_BINARY_DIR}/ost_test_pch.cpp)
  target_link_libraries(ost_test_pch PRIVATE ost_test_flags)
  target_precompile_headers(ost_test_pch PRIVATE <gtest/gtest.h>)
  ost_test_launcher(ost_test_pch)
  # Every test executable, and what the tests run beside them: what
  # scripts/test.sh builds before it runs the tests.
  add_custom_target(ost_test_programs)
endfunction()

function(ost_test_launcher target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
endfunction()

# ost_tests(<folder relative to tests/> [MODELS | GUI] [NAME <name>]
#           [ALSO <folders...>] [FIRST] [SLOW <tests...>] DEPS <targets...>)
# One GoogleTest executable for all *_test.cpp files of a folder, and of
# the ALSO folders (small folders share one executable: each executable
# costs a compile of GoogleTest's and the engine's headers, a link and its
# process starts); NAME names it instead of test_<folder>. MODELS
# links every model family and fills the registry before the tests run;
# GUI does the same and makes the Qt application object first. The files
# of a folder compile as one unit (unity build): their headers are parsed
# and their shared templates and inline functions generated once. A file
# whose file-local names clash with another's keeps them in a namespace
# named after the file (ost::<name>_tests). FIRST starts its processes
# before the others in a ctest run: tests that mostly wait (time limits,
# idle stretches) then overlap the rest instead of trailing it. SLOW names
# tests (Suite.Test) of seconds each: each runs in a process of its own,
# started first, and the shards leave them out, so that no shard draws
# several of them and sets the pace of the whole run; each names one test.
function(ost_tests folder)
  cmake_parse_arguments(ARG "MODELS;GUI;FIRST" "NAME" "DEPS;ALSO;SLOW" ${ARGN})
  set(srcs)
  foreach(f IN ITEMS ${folder} ${ARG_ALSO})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${f}/*_test.cpp)
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  if(ARG_NAME)
    set(name ${ARG_NAME})
  endif()
  if(ARG_GUI)
    add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/support/gui_main.cpp)
    target_link_libraries(${name} PRIVATE ost_test_flags ${ARG_DEPS} ost_models Qt6::Test)
  elseif(ARG_MODELS)
    add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/support/models_main.cpp)
    target_link_libraries(${name} PRIVATE ost_test_flags ${ARG_DEPS} ost_models)
  else()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ost_test_flags ${ARG_DEPS} GTest::gtest_main)
  endif()
  target_precompile_headers(${name} REUSE_FROM ost_test_pch)
  add_dependencies(ost_test_programs ${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  ost_test_launcher(${name})
  # A few processes per executable, each running a share of its tests
  # (GoogleTest's sharding), rather than one process per test: hundreds of
  # process starts, a tenth of a second each where Qt loads, cost more
  # than most tests. Run one test alone with --gtest_filter.
  set(shards 4)
  set(rest)
  if(ARG_SLOW)
    list(JOIN ARG_SLOW ":" slow)
    set(rest "--gtest_filter=-${slow}")
    foreach(test IN LISTS ARG_SLOW)
      add_test(NAME ${name}.${test} COMMAND ${name} --gtest_filter=${test}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
      # It must run its one test: a name that no longer matches fails.
      set_tests_properties(${name}.${test} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
        COST 2000 PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")
    endforeach()
  endif()
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}.${shard} COMMAND ${name} ${rest}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(${name}.${shard} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    if(ARG_FIRST)
      set_tests_properties(${name}.${shard} PROPERTIES COST 1000)
    endif()
  endforeach()
endfunction()

# ost_bench(<name> <sources...> DEPS <targets...>)
function(ost_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ost_flags ${ARG_DEPS} benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE OST_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")
endfunction()
