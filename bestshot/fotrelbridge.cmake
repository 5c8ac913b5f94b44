# The camera app's library: the bridge's bitmap tools and geometry (the
# engine wrapper and the JNI bridge join them in libtarvex_fotrel).
add_library(fotrelbridge STATIC ${CMAKE_CURRENT_SOURCE_DIR}/bridge/fotrelutil.cpp)
target_link_libraries(fotrelbridge PUBLIC bestshot codec)

tarvex_gtest(fotrelbridge_util_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bridge/tests/fotrelutil_test.cpp LIBS fotrelbridge)
