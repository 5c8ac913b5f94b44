# The Java side shared by the two camera libraries (codec/jni): class
# lookups, the library lock, run and cancel state, the bitmap lock and the
# burst decoding.
add_library(mbridgejni STATIC ${CMAKE_CURRENT_SOURCE_DIR}/jni/mbridgejni.cpp)
target_link_libraries(mbridgejni PUBLIC codec jnigraphics log)
tarvex_gtest(mbridgejni_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/mbridgejni_test.cpp LIBS mbridgejni)
