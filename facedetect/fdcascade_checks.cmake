# Cascade tables written by the model tool, loaded and evaluated on the ARM
# build, checked against a numpy evaluation from rectangle sums.
add_executable(facedetect_cascade_tool ${CMAKE_CURRENT_SOURCE_DIR}/tests/fdcascade_tool.cpp)
target_link_libraries(facedetect_cascade_tool PRIVATE facedetect)
tarvex_script_test(facedetect_cascade_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fdcascade_oracle.py
          $<TARGET_FILE:facedetect_cascade_tool>)

# One detection with tables written by the model tool in place of the
# built-in ones.
add_executable(facedetect_detect_tool ${CMAKE_CURRENT_SOURCE_DIR}/tests/fddetect_tool.cpp)
target_link_libraries(facedetect_detect_tool PRIVATE facedetect)
