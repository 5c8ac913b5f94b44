# Decoder checks against libjpeg-turbo's djpeg on a corpus made at test time.
set(_jpgdec_check ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/jpgdec_check.py
    $<TARGET_FILE:jpgtool>)
tarvex_script_test(jpgtool_decode_corpus COMMAND ${_jpgdec_check} corpus)
tarvex_script_test(jpgtool_decode_progressive COMMAND ${_jpgdec_check} progressive)
tarvex_script_test(jpgtool_decode_regions COMMAND ${_jpgdec_check} regions)
tarvex_script_test(jpgtool_decode_bad COMMAND ${_jpgdec_check} bad)
tarvex_script_test(jpgtool_decode_fuzz_slice COMMAND ${_jpgdec_check} fuzz 200)
tarvex_script_test(jpgtool_decode_fuzz COMMAND ${_jpgdec_check} fuzz 4000 LABELS fuzz)
