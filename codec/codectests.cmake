# Checks of the JPEG decoder component against the JPEG library and djpeg on
# a corpus made at test time, and its handling of hostile files.
add_executable(jpgcomp ${CMAKE_CURRENT_SOURCE_DIR}/tests/jpgcomp_tool.cpp)
target_link_libraries(jpgcomp PRIVATE codec)
set(_jpgcomp_check ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/jpgcomp_check.py
    $<TARGET_FILE:jpgcomp>)
# Under the sanitizers (TARVEX_SANITIZE reaches the script) what counts is
# the paths a file takes, not how close its picture comes, which the plain
# build judges on every file: every hostile and fuzzed file still runs
# there, and every place of a cut or damaged file's data that a cut or a
# changed byte falls in, while the end and strip checks' sweeps of intact
# files run one representative per path class (jpgcomp_check.py, SANITIZED).
tarvex_script_test(codec_jpeg_corpus COMMAND ${_jpgcomp_check} corpus)
tarvex_script_test(codec_jpeg_regions COMMAND ${_jpgcomp_check} regions)
tarvex_script_test(codec_jpeg_hostile COMMAND ${_jpgcomp_check} hostile)
tarvex_script_test(codec_jpeg_strips COMMAND ${_jpgcomp_check} strips)
tarvex_script_test(codec_jpeg_ends COMMAND ${_jpgcomp_check} ends)
tarvex_script_test(codec_jpeg_damage COMMAND ${_jpgcomp_check} damage)
tarvex_script_test(codec_jpeg_fuzz_slice COMMAND ${_jpgcomp_check} fuzz 150)
tarvex_script_test(codec_jpeg_fuzz COMMAND ${_jpgcomp_check} fuzz 3000 LABELS fuzz)
