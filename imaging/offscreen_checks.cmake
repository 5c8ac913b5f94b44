# Copies, crops and reductions checked against a numpy model on the host.
add_executable(imaging_offscreen_tool ${CMAKE_CURRENT_SOURCE_DIR}/tests/offscreen_tool.cpp)
target_link_libraries(imaging_offscreen_tool PRIVATE imaging)
tarvex_script_test(imaging_offscreen_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/offscreen_oracle.py
          $<TARGET_FILE:imaging_offscreen_tool>)
