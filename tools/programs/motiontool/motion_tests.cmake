# motiontool on frames with known motion, OpenCV's flow and bad input.
foreach(check track cvflow align blocks large edges)
  tarvex_script_test(motiontool_${check}
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/motion_checks.py ${check}
            $<TARGET_FILE:motiontool>)
  set_tests_properties(motiontool_${check} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
