# Grid max-flow against networkx on the host.
add_executable(graphcut_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/graphcut_probe.cpp)
target_link_libraries(graphcut_probe PRIVATE bestshot)
tarvex_script_test(graphcut_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/graphcut_oracle.py
          $<TARGET_FILE:graphcut_probe>)
