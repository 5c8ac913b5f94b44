# Difference maps of the shared bursts against their masks (OpenCV, numpy).
add_executable(objremove_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/objremove_probe.cpp)
target_link_libraries(objremove_probe PRIVATE objremove)
tarvex_script_test(objremove_burst_diffmap
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/burst_check.py
          $<TARGET_FILE:objremove_probe>)
set_tests_properties(objremove_burst_diffmap PROPERTIES SKIP_RETURN_CODE 77)
# The removal judge of the made bursts and the street grid on results made
# by hand: a walker's head or legs left, a fill's seam, a figure brought.
# It runs no engine code: once, in the plain build.
if(NOT TARVEX_SANITIZE)
  tarvex_script_test(objremove_burst_judge
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/judge_check.py)
  set_tests_properties(objremove_burst_judge PROPERTIES SKIP_RETURN_CODE 77)
endif()
