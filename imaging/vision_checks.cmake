# Vision kit against host oracles (OpenCV, numpy, closed forms).
add_executable(imaging_vision_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/vision_probe.cpp)
target_link_libraries(imaging_vision_probe PRIVATE imaging)
foreach(check pyramid sobel box subpix corners flow)
  tarvex_script_test(imaging_vision_${check}
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/vision_oracles.py
            ${check} $<TARGET_FILE:imaging_vision_probe>)
endforeach()
