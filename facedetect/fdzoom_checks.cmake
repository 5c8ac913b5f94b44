# Zooms and integral images checked against a numpy model on the host.
add_executable(facedetect_zoom_tool ${CMAKE_CURRENT_SOURCE_DIR}/tests/fdzoom_tool.cpp)
target_link_libraries(facedetect_zoom_tool PRIVATE facedetect)
tarvex_script_test(facedetect_zoom_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fdzoom_oracle.py
          $<TARGET_FILE:facedetect_zoom_tool>)
