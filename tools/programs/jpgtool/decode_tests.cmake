# Decoder checks against libjpeg-turbo's djpeg on a corpus made at test time.
set(_jpgdec_check ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/jpgdec_check.py
    $<TARGET_FILE:jpgtool>)
tarvex_script_test(jpgtool_decode_corpus COMMAND ${_jpgdec_check} corpus)
tarvex_script_test(jpgtool_decode_progressive COMMAND ${_jpgdec_check} progressive)
tarvex_script_test(jpgtool_decode_regions COMMAND ${_jpgdec_check} regions)
tarvex_script_test(jpgtool_decode_bad COMMAND ${_jpgdec_check} bad)
# Quantisation tables redefined between scans (synthetic pictures only).
tarvex_script_test(jpgtool_decode_tables COMMAND ${_jpgdec_check} tables)
tarvex_script_test(jpgtool_decode_fuzz_slice COMMAND ${_jpgdec_check} fuzz 200)
tarvex_script_test(jpgtool_decode_fuzz COMMAND ${_jpgdec_check} fuzz 4000 LABELS fuzz)
# Their photo cases need ../shared/data: without it they exit 77 (skipped).
set_tests_properties(jpgtool_decode_corpus jpgtool_decode_progressive jpgtool_decode_regions
                     jpgtool_decode_bad PROPERTIES SKIP_RETURN_CODE 77)
