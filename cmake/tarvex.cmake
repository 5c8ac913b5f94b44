# Helpers shared by every folder.

set(TARVEX_TOP ${CMAKE_SOURCE_DIR})
# Training and measuring data; tests that need it skip when it is absent.
get_filename_component(TARVEX_DATA_DIR "${CMAKE_SOURCE_DIR}/../shared/data" ABSOLUTE)
set(TARVEX_PYTHON /usr/bin/python3)
# Test bursts made by the best-shot scripts (bestshot/tests/burstmake.py),
# kept for both build trees: the plain and the sanitized tests make the same
# bursts from the same data. Empty: every test makes its own.
set(TARVEX_BURST_CACHE "${CMAKE_SOURCE_DIR}/build/burst-cache" CACHE PATH
    "Folder of the test bursts the best-shot checks make (empty: none kept)")
find_program(TARVEX_JAVAC javac REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/testcost.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/testdata.cmake)

# GoogleTest programs are linked with gold (binutils' second linker, beside
# the default one): half the CPU of the default linker on the test
# libraries (the 102 programs of the sanitized build: 14.7 -> 6.9 s). The
# shipped libraries and programs keep the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold TARVEX_HAVE_GOLD)

# Every ARM process start costs a qemu start, the dynamic linking and, under
# the sanitizers, their set-up (a quarter of a second to a second of CPU),
# more than most cases. A CI build runs each GoogleTest program once with all
# its cases; at a desk ctest lists the cases one by one (ctest -R Suite.Case).
if(TARVEX_CI)
  set(tarvex_per_case_default OFF)
else()
  set(tarvex_per_case_default ON)
endif()
option(TARVEX_GTEST_PER_CASE "One ctest test per GoogleTest case (else one per program)"
       ${tarvex_per_case_default})

# The compile flags of a GoogleTest program: KIND O0 (test sources
# unoptimised, see below) or preset.
function(tarvex_test_flags name kind)
  if(kind STREQUAL "O0")
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_compile_definitions(${name} PRIVATE
    TARVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TARVEX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TARVEX_DATA_DIR="${TARVEX_DATA_DIR}")
endfunction()

# tarvex_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2])
# An ARM GoogleTest program: ctest lists its cases one by one, or runs it
# whole as the test NAME (TARVEX_GTEST_PER_CASE). Tests get
# TARVEX_SOURCE_DIR, TARVEX_BINARY_DIR and TARVEX_DATA_DIR as macros.
# A folder that sets TARVEX_TEST_TIMEOUT (seconds) before adding its tests
# gives each of them (each case, each program, each script test) that
# timeout instead of the preset's default (900 s plain, 1800 s sanitized):
# a test that hangs then fails in minutes instead of holding a CI job.
function(tarvex_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The test sources of each program (a joined program's are its members'),
  # written to test-programs.txt (tarvex_tests_finish below).
  if(NOT DEFINED tarvex_group_sources)
    set(tarvex_group_sources ${T_SOURCES})
  endif()
  foreach(src ${tarvex_group_sources})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND_STRING PROPERTY TARVEX_TEST_PROGRAMS "${name}\t${src}\n")
  endforeach()
  if(TARVEX_HAVE_GOLD)
    target_link_options(${name} PRIVATE -fuse-ld=gold)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  # The GoogleTest macros make these the slowest sources to compile, twice so
  # under the sanitizers: in a CI build they are most of its compile time. A
  # CI build compiles test sources unoptimised (a third of the time at -O2;
  # the code under test keeps the preset's flags). Programs whose own code
  # makes long scenes or sweeps run two to three times slower so: those of
  # tarvex_optimised_tests (cmake/testcost.cmake) keep the preset's flags.
  # What is checked is the same as in any other build: under the sanitizers
  # test sources keep AddressSanitizer and UBSan both (a test's own
  # arithmetic can be at fault as well as the code under test's), and
  # cmake/tests/ci_parity_check.py holds the two builds' flags together.
  if(TARVEX_CI)
    set(kind O0)
    if(name IN_LIST tarvex_optimised_tests)
      set(kind preset)
    endif()
    tarvex_test_flags(${name} ${kind})
    # GoogleTest's header, parsed once for every program of the same flags
    # (about 3 s of each source's compile), with the standard headers that
    # many test sources add to it and that it does not bring itself (<random>
    # alone costs half a second of each source that includes it). A header
    # that a test source needs is still included by the source: builds
    # outside CI have no precompiled header.
    set(owner tarvex_gtest_pch_${kind})
    if(NOT TARGET ${owner})
      add_executable(${owner} EXCLUDE_FROM_ALL ${TARVEX_TOP}/cmake/gtest_pch.cpp)
      target_link_libraries(${owner} PRIVATE GTest::gtest_main)
      tarvex_test_flags(${owner} ${kind})
      target_precompile_headers(${owner} PRIVATE <gtest/gtest.h> <algorithm> <cmath>
                                <cstring> <fstream> <random> <thread>)
    endif()
    target_precompile_headers(${name} REUSE_FROM ${owner})
  else()
    tarvex_test_flags(${name} preset)
  endif()
  tarvex_data_label(${name} T_LABELS)
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(TARVEX_TEST_TIMEOUT)
    list(APPEND props TIMEOUT ${TARVEX_TEST_TIMEOUT})
  endif()
  if(TARVEX_GTEST_PER_CASE)
    if(props)
      set(props PROPERTIES ${props})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         ${props})
  else()
    add_test(NAME ${name} COMMAND ${name})
    if(props)
      set_tests_properties(${name} PROPERTIES ${props})
    endif()
    tarvex_test_cost(${name})
  endif()
endfunction()

# tarvex_gtest_group(NAME MEMBERS name1 a.cpp name2 b.cpp ... LIBS ...)
# One GoogleTest program NAME of several test sources (of one: the program
# name1 of that source, as tarvex_gtest makes it), compiled as one
# translation unit (cmake/unity_tests.py gives each source a namespace of its
# own). In a CI build each source's compile was mostly the same work over
# again: loading GoogleTest's precompiled header (half a second or more) and
# instantiating the same templates; a folder's sources together compile in
# about 40% of the time apart, and run in one process start instead of one a
# source. NAME's cost is the sum of its members', and it reads the data when
# one of them does.
function(tarvex_gtest_group name)
  cmake_parse_arguments(G "" "" "MEMBERS;LIBS" ${ARGN})
  list(LENGTH G_MEMBERS n)
  if(n EQUAL 2)
    list(GET G_MEMBERS 0 member)
    list(GET G_MEMBERS 1 src)
    tarvex_gtest(${member} SOURCES ${src} LIBS ${G_LIBS})
    return()
  endif()
  set(srcs "")
  set(labels "")
  set(arm 0)
  set(asan 0)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET G_MEMBERS ${i} member)
    list(GET G_MEMBERS ${j} src)
    list(APPEND srcs ${src})
    tarvex_data_label(${member} labels)
    if(TARVEX_COST_ARM_${member})
      math(EXPR arm "${arm} + ${TARVEX_COST_ARM_${member}}")
    endif()
    if(TARVEX_COST_ASAN_${member})
      math(EXPR asan "${asan} + ${TARVEX_COST_ASAN_${member}}")
    endif()
  endforeach()
  set(TARVEX_COST_ARM_${name} ${arm})
  set(TARVEX_COST_ASAN_${name} ${asan})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${TARVEX_PYTHON} ${TARVEX_TOP}/cmake/unity_tests.py ${out} ${srcs}
    DEPENDS ${srcs} ${TARVEX_TOP}/cmake/unity_tests.py VERBATIM)
  list(REMOVE_DUPLICATES labels)
  set(tarvex_group_sources ${srcs})
  tarvex_gtest(${name} SOURCES ${out} LIBS ${G_LIBS} LABELS ${labels})
endfunction()

# test-programs.txt in the build folder: "PROGRAM<TAB>SOURCE" for every
# test source of every GoogleTest program, so that what a build compiles
# into its tests can be compared across configurations
# (cmake/tests/ci_parity_check.py).
function(tarvex_tests_finish)
  get_property(lines GLOBAL PROPERTY TARVEX_TEST_PROGRAMS)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test-programs.txt CONTENT "${lines}" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarvex_tests_finish)

# tarvex_script_test(NAME COMMAND ... [LABELS ...]): a host-side test driver
# (shell or Python) that runs ARM programs through tools/arm-run.
function(tarvex_script_test name)
  cmake_parse_arguments(T "" "" "COMMAND;LABELS" ${ARGN})
  tarvex_data_label(${name} T_LABELS)
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "TARVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARVEX_BINARY_DIR=${CMAKE_BINARY_DIR};TARVEX_DATA_DIR=${TARVEX_DATA_DIR};TARVEX_SANITIZE=$<BOOL:${TARVEX_SANITIZE}>;TARVEX_BURST_CACHE=${TARVEX_BURST_CACHE}")
  tarvex_test_cost(${name})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(TARVEX_TEST_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${TARVEX_TEST_TIMEOUT})
  endif()
endfunction()

# tarvex_java(NAME SOURCES a.java ... [CLASSPATH dir ...] [DEPENDS target ...])
# Compiles Java sources with the host JDK for Java 8 into
# ${CMAKE_CURRENT_BINARY_DIR}/NAME-classes; the target NAME stands for them and
# TARVEX_JAVA_<NAME> holds the folder (parent scope). Every group of the build
# is compiled by one JVM (cmake/JavaGroups.java, target tarvex_java_classes,
# made once every folder is read): a javac process per group cost 2 to 5 s
# of CPU each, nearly all of it the compiler's start.
function(tarvex_java name)
  cmake_parse_arguments(J "" "" "SOURCES;CLASSPATH;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}-classes)
  set(list "group ${name}\nout ${out}\n")
  foreach(d ${J_CLASSPATH})
    string(APPEND list "cp ${d}\n")
  endforeach()
  set(srcs "")
  foreach(f ${J_SOURCES})
    get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(APPEND list "src ${f}\n")
    list(APPEND srcs ${f})
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY TARVEX_JAVA_LIST "${list}")
  set_property(GLOBAL APPEND PROPERTY TARVEX_JAVA_SOURCES ${srcs})
  add_custom_target(${name} ALL)
  add_dependencies(${name} tarvex_java_classes)
  if(J_DEPENDS)
    add_dependencies(${name} ${J_DEPENDS})
  endif()
  set(TARVEX_JAVA_${name} ${out} PARENT_SCOPE)
  set(TARVEX_JAVA_${name} ${out} CACHE INTERNAL "")
endfunction()

# The one step that compiles every group of tarvex_java, in the order the
# groups were declared (a group's class path names only groups before it).
function(tarvex_java_finish)
  get_property(list GLOBAL PROPERTY TARVEX_JAVA_LIST)
  get_property(srcs GLOBAL PROPERTY TARVEX_JAVA_SOURCES)
  if(NOT list)
    return()
  endif()
  set(listfile ${CMAKE_BINARY_DIR}/java-groups.txt)
  set(stamp ${CMAKE_BINARY_DIR}/java-groups.stamp)
  # Rewritten only when it changes, so a new configure alone recompiles nothing.
  file(CONFIGURE OUTPUT ${listfile} CONTENT "${list}" @ONLY)
  get_filename_component(jdk_bin ${TARVEX_JAVAC} REALPATH)
  get_filename_component(jdk_bin ${jdk_bin} DIRECTORY)
  # A short run: the client compiler alone and a single-threaded collector
  # take less CPU than the defaults.
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${jdk_bin}/java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC
            ${TARVEX_TOP}/cmake/JavaGroups.java ${listfile}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${srcs} ${listfile} ${TARVEX_TOP}/cmake/JavaGroups.java
    COMMENT "javac: every Java group" VERBATIM)
  add_custom_target(tarvex_java_classes DEPENDS ${stamp})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarvex_java_finish)

# JNI headers of the host JDK: the interface is the same on every platform and
# jni_md.h adapts its types to the target.
find_path(TARVEX_JNI_INCLUDE jni.h PATHS /usr/lib/jvm/java-17-openjdk-amd64/include
          NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
set(TARVEX_JNI_INCLUDES ${TARVEX_JNI_INCLUDE} ${TARVEX_JNI_INCLUDE}/linux)

# tarvex_java_test(NAME CLASS main.Class CLASSPATH dirs... [LIBDIRS dirs...] [LABELS ...])
# Runs a Java test class on the armhf JVM under qemu; the class prints
# "N passed, N failed" and exits non-zero when anything failed.
function(tarvex_java_test name)
  cmake_parse_arguments(T "" "CLASS" "CLASSPATH;LIBDIRS;LABELS;ARGS" ${ARGN})
  tarvex_data_label(${name} T_LABELS)
  list(JOIN T_CLASSPATH ":" cp)
  list(JOIN T_LIBDIRS ":" libs)
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/arm-java -cp ${cp} -Djava.library.path=${libs}
            ${T_CLASS} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "TARVEX_ASAN=$<BOOL:${TARVEX_SANITIZE}>;TARVEX_QEMU_ENV=LD_LIBRARY_PATH=${libs};TARVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARVEX_BINARY_DIR=${CMAKE_BINARY_DIR};TARVEX_DATA_DIR=${TARVEX_DATA_DIR}"
    FAIL_REGULAR_EXPRESSION "[1-9][0-9]* failed;WARNING in native method;FATAL ERROR")
  tarvex_test_cost(${name})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tarvex_subsystem(NAME [LIBS ...] [TEST_LIBS ...])
# The static library NAME from the folder's *.cpp; each tests/*_test.cpp
# becomes its own GoogleTest program NAME_<file>; every *.cmake file in the
# folder is included afterwards for extra targets (tools, script tests).
function(tarvex_subsystem name)
  cmake_parse_arguments(S "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${S_LIBS})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${S_LIBS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  # A CI build joins the folder's test sources into one program
  # (tarvex_gtest_group below); elsewhere each is a program of its own.
  # The optimised ones (tarvex_optimised_tests) make a second program,
  # FOLDER_optimised_tests.
  set(grouped "")
  set(grouped_optimised "")
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    if(NOT TARVEX_CI OR ${name}_${base} IN_LIST tarvex_apart_tests)
      tarvex_gtest(${name}_${base} SOURCES ${t} LIBS ${name} ${S_TEST_LIBS})
    elseif(${name}_${base} IN_LIST tarvex_optimised_tests)
      list(APPEND grouped_optimised ${name}_${base} ${t})
    else()
      list(APPEND grouped ${name}_${base} ${t})
    endif()
  endforeach()
  if(grouped)
    tarvex_gtest_group(${name}_tests MEMBERS ${grouped} LIBS ${name} ${S_TEST_LIBS})
  endif()
  if(grouped_optimised)
    list(APPEND tarvex_optimised_tests ${name}_optimised_tests)
    tarvex_gtest_group(${name}_optimised_tests MEMBERS ${grouped_optimised}
                       LIBS ${name} ${S_TEST_LIBS})
  endif()
  file(GLOB extras CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(f ${extras})
    include(${f})
  endforeach()
endfunction()
