# Probe program of the azimuth library and the host scripts that compare it
# with independent oracles (Python's exact integers, fractions, numpy). The
# scripts are listed by name: a missing one fails its test.
add_executable(orvprobe ${CMAKE_CURRENT_SOURCE_DIR}/tests/orvprobe.cpp)
target_link_libraries(orvprobe PRIVATE compassd_lib)
foreach(script orvmath_check orvsynth_check orvattitude_check)
  tarvex_script_test(compassd_${script}
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${script}.py
            $<TARGET_FILE:orvprobe>)
endforeach()
tarvex_script_test(compassd_orvnofloat_check
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/orvnofloat_check.sh $<TARGET_FILE:compassd_lib>)
