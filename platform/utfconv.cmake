# UTF conversions checked against iconv and Java's modified UTF-8 on the host.
add_executable(platform_utfconv ${CMAKE_CURRENT_SOURCE_DIR}/tests/utfconv_tool.cpp)
target_link_libraries(platform_utfconv PRIVATE platform)
tarvex_script_test(platform.utf_vs_iconv
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/utf_check.py $<TARGET_FILE:platform_utfconv>)
