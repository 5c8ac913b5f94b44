# The decoder's inner loops (inverse DCT, bit reader, MCU loops) gain much
# from unrolled fixed-count loops.
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/jpgidct.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jpghuff.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jpgdecmcu.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jpgdecscan.cpp
  PROPERTIES COMPILE_OPTIONS "-O3")
# The library is built in the ARM instruction set rather than the toolchain's
# default Thumb-2. The two run alike on the phone's core, but most 16-bit
# Thumb instructions set the condition flags, which the emulator every test
# runs under computes each time: a 12-megapixel decode costs the emulator 15%
# fewer host instructions in ARM code (docs/benchmarks.md).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  target_compile_options(jpeg PRIVATE -marm)
endif()

# The decoder tests fail chosen heap allocations through a wrapper of the
# platform allocator.
if(TARGET jpeg_jpgdec_test)
  target_link_options(jpeg_jpgdec_test PRIVATE -Wl,--wrap=_Z9MMemAllocPvj)
endif()
