# Grid max-flow against networkx on the host.
add_executable(graphcut_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/graphcut_probe.cpp)
target_link_libraries(graphcut_probe PRIVATE bestshot)
tarvex_script_test(graphcut_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/graphcut_oracle.py
          $<TARGET_FILE:graphcut_probe>)

# Benchmark against Boost's Boykov-Kolmogorov max-flow (header-only; the
# headers are the same for every target, so only the boost folder is put on
# the ARM include path). Not a test: run it through tools/bench-fotrelflow.
# Timings under the sanitizers mean nothing: not in that build.
find_path(fotrel_boost_dir boost/graph/boykov_kolmogorov_max_flow.hpp PATHS /usr/include
          NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(fotrel_boost_dir AND NOT TARVEX_SANITIZE)
  set(fotrel_boost_inc ${CMAKE_CURRENT_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${fotrel_boost_inc})
  file(CREATE_LINK ${fotrel_boost_dir}/boost ${fotrel_boost_inc}/boost SYMBOLIC)
  add_executable(fotrelflowbench ${CMAKE_CURRENT_SOURCE_DIR}/tests/fotrelflowbench.cpp)
  target_include_directories(fotrelflowbench SYSTEM PRIVATE ${fotrel_boost_inc})
  target_link_libraries(fotrelflowbench PRIVATE bestshot)
  # Boost's own headers warn under -O2 here.
  target_compile_options(fotrelflowbench PRIVATE -Wno-maybe-uninitialized)
endif()
