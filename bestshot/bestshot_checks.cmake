# Scale-crop members, box filter, region grower and change map checked against
# numpy/SciPy models on the host.
add_executable(bestshot_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/bestshot_probe.cpp)
target_link_libraries(bestshot_probe PRIVATE bestshot)
tarvex_script_test(bestshot_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/bestshot_oracle.py
          $<TARGET_FILE:bestshot_probe>)
set_tests_properties(bestshot_oracle PROPERTIES SKIP_RETURN_CODE 77)  # no photo face: no data
