# Region labels, morphology and difference maps against SciPy and numpy.
add_executable(imaging_motion_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/motion_probe.cpp)
target_link_libraries(imaging_motion_probe PRIVATE imaging)
foreach(check label morph diff)
  tarvex_script_test(imaging_motion_${check}
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/motion_oracles.py
            ${check} $<TARGET_FILE:imaging_motion_probe>)
endforeach()
