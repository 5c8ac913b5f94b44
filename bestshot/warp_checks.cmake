# Alignment and mesh warp checked on the host: the shared bursts' recorded
# shake, cv2.remap and a colour pattern moved by fractions of a pixel.
add_executable(bestshot_warpprobe ${CMAKE_CURRENT_SOURCE_DIR}/tests/warp_probe.cpp)
target_link_libraries(bestshot_warpprobe PRIVATE bestshot)
foreach(check align remap chroma)
  tarvex_script_test(bestshot_warp_${check}
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/warp_oracle.py ${check}
            $<TARGET_FILE:bestshot_warpprobe>)
  set_tests_properties(bestshot_warp_${check} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
