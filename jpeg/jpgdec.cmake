# The decoder's inner loops (inverse DCT, bit reader, MCU loops) gain much
# from unrolled fixed-count loops.
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/jpgidct.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jpghuff.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jpgdecmcu.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jpgdecscan.cpp
  PROPERTIES COMPILE_OPTIONS "-O3")

# The decoder tests fail chosen heap allocations through a wrapper of the
# platform allocator.
if(TARGET jpeg_jpgdec_test)
  target_link_options(jpeg_jpgdec_test PRIVATE -Wl,--wrap=_Z9MMemAllocPvj)
endif()
