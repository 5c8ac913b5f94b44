# Difference maps of the shared bursts against their masks (OpenCV, numpy).
add_executable(objremove_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/objremove_probe.cpp)
target_link_libraries(objremove_probe PRIVATE objremove)
tarvex_script_test(objremove_burst_diffmap
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/burst_check.py
          $<TARGET_FILE:objremove_probe>)
set_tests_properties(objremove_burst_diffmap PROPERTIES SKIP_RETURN_CODE 77)
