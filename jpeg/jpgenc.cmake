# Encoder test driver and the script tests that compare its output with the
# host's JPEG tools.
add_executable(jpgenctool tests/jpgenctool.cpp)
target_link_libraries(jpgenctool PRIVATE jpeg Threads::Threads)
