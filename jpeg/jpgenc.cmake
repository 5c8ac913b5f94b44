# Encoder test driver and the script tests that compare its output with the
# host's JPEG tools.
add_executable(jpgenctool tests/jpgenctool.cpp)
target_link_libraries(jpgenctool PRIVATE jpeg Threads::Threads)

foreach(check formats quant markers bands stress jpgtool transcode clip thumbnail)
  tarvex_script_test(jpgenc_check_${check}
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/jpgenc_check.py ${check})
  set_tests_properties(jpgenc_check_${check} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# Benchmark against the armhf libjpeg of the runtime root (headers from the
# host's development package; they are the same for every target). Not a
# test: run it with tools/arm-run, with and without JSIMD_FORCENONE=1. Not in
# the sanitizer build, where timings mean nothing.
set(jpgenc_peer_lib ${CMAKE_SOURCE_DIR}/.armroot/usr/lib/arm-linux-gnueabihf/libjpeg.so.62)
find_file(jpgenc_peer_h jpeglib.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_file(jpgenc_peer_cfg jconfig.h PATHS /usr/include/x86_64-linux-gnu /usr/include
          NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(EXISTS ${jpgenc_peer_lib} AND jpgenc_peer_h AND jpgenc_peer_cfg AND NOT TARVEX_SANITIZE)
  set(inc ${CMAKE_CURRENT_BINARY_DIR}/peer-include)
  get_filename_component(hdir ${jpgenc_peer_h} DIRECTORY)
  file(COPY ${jpgenc_peer_h} ${hdir}/jmorecfg.h ${hdir}/jerror.h ${jpgenc_peer_cfg}
       DESTINATION ${inc})
  add_executable(jpgencbench tests/jpgencbench.cpp)
  target_include_directories(jpgencbench PRIVATE ${inc})
  target_link_libraries(jpgencbench PRIVATE jpeg ${jpgenc_peer_lib})
endif()
