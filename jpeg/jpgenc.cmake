# Encoder test driver and the script tests that compare its output with the
# host's JPEG tools.
add_executable(jpgenctool tests/jpgenctool.cpp)
target_link_libraries(jpgenctool PRIVATE jpeg Threads::Threads)

foreach(check formats quant markers bands stress jpgtool)
  tarvex_script_test(jpgenc_check_${check}
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/jpgenc_check.py ${check})
  set_tests_properties(jpgenc_check_${check} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
